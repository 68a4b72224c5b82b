// The fuzzer's structure-aware mutation: an input's file read as a tree of atoms, changed
// where the filter makes its decisions (sizes, types, counts and lengths, nesting), and
// written back. Bytes that do not parse as atoms are kept as they are, so that writing an
// unchanged tree gives back the input byte for byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_document.h"
#include "input/local_stream.h"

namespace kelmo::fuzz {

struct AtomNode {
  uint32_t type = 0;
  bool extended = false;   // written with the 64-bit size
  bool sizeToEnd = false;  // a size field of 0
  bool sizeSet = false;    // written with `size` instead of its own size
  uint64_t size = 0;
  std::vector<uint8_t> lead;  // after the header: a leaf's payload, or what comes before children
  bool container = false;
  std::vector<AtomNode> children;
};

struct AtomTree {
  std::vector<uint8_t> head;  // the host behaviour bytes
  std::vector<AtomNode> atoms;
  std::vector<uint8_t> tail;  // what does not parse as atoms
};

inline uint32_t ReadBig32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

inline void AppendBig32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out->push_back(static_cast<uint8_t>(value >> shift));
  }
}

// A type made of letters, digits, spaces and the QuickTime mark, what real atoms are named, or
// a small number, as the items of an item list indexed by their keys are.
inline bool PlausibleType(uint32_t type) {
  if (type != 0 && type < 0x10000) {
    return true;
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<uint8_t>(type >> shift);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == 0xA9;
    if (!ok) {
      return false;
    }
  }
  return true;
}

inline constexpr int kMaxTreeDepth = 32;
// Readings of a payload as children tried in one tree; past them payloads stay whole, so that
// nested boxes that may or may not have a lead cannot make the reading grow exponentially.
inline constexpr int kChildReadings = 4096;

// The bytes before the children of the containers that have some: a metadata box's version;
// the version and entry count of the sample descriptions and of the key table.
inline size_t ChildLead(uint32_t type) {
  if (type == FourCC("meta")) {
    return 4;
  }
  return type == FourCC("stsd") || type == FourCC("keys") ? 8 : 0;
}

class TreeParser {
 public:
  // Parses atoms while they fit; gives how many bytes they took.
  size_t Atoms(const uint8_t* bytes, size_t size, int depth, std::vector<AtomNode>* out) {
    size_t at = 0;
    while (size - at >= 8) {
      AtomNode node;
      const uint32_t size32 = ReadBig32(bytes + at);
      node.type = ReadBig32(bytes + at + 4);
      uint64_t atomSize = size32;
      size_t header = 8;
      if (size32 == 1) {
        if (size - at < 16) {
          break;
        }
        node.extended = true;
        atomSize = uint64_t{ReadBig32(bytes + at + 8)} << 32 | ReadBig32(bytes + at + 12);
        header = 16;
      } else if (size32 == 0) {
        node.sizeToEnd = true;
        atomSize = size - at;
      }
      if (atomSize < header || atomSize > size - at) {
        break;
      }
      Contents(bytes + at + header, static_cast<size_t>(atomSize) - header, depth, &node);
      out->push_back(std::move(node));
      at += static_cast<size_t>(atomSize);
    }
    return at;
  }

 private:
  // The payload as children, when all of it after `lead` parses as atoms of plausible types.
  bool Children(const uint8_t* bytes, size_t size, size_t lead, int depth, AtomNode* node) {
    if (lead >= size || readings_ == 0) {
      return false;
    }
    --readings_;
    std::vector<AtomNode> children;
    if (Atoms(bytes + lead, size - lead, depth + 1, &children) != size - lead ||
        !std::all_of(children.begin(), children.end(),
                     [](const AtomNode& child) { return PlausibleType(child.type); })) {
      return false;
    }
    node->lead.assign(bytes, bytes + lead);
    node->container = true;
    node->children = std::move(children);
    return true;
  }

  // Children after the lead the type may have, or after none; else a leaf.
  void Contents(const uint8_t* bytes, size_t size, int depth, AtomNode* node) {
    const size_t lead = ChildLead(node->type);
    if (depth < kMaxTreeDepth && ((lead != 0 && Children(bytes, size, lead, depth, node)) ||
                                  Children(bytes, size, 0, depth, node))) {
      return;
    }
    node->lead.assign(bytes, bytes + size);
  }

  int readings_ = kChildReadings;
};

inline AtomTree ParseTree(const uint8_t* bytes, size_t size) {
  AtomTree tree;
  const size_t head = std::min(size, kBehaviourBytes);
  tree.head.assign(bytes, bytes + head);
  const size_t used = TreeParser().Atoms(bytes + head, size - head, 0, &tree.atoms);
  tree.tail.assign(bytes + head + used, bytes + size);
  return tree;
}

inline void WriteAtoms(const std::vector<AtomNode>& atoms, std::vector<uint8_t>* out);

inline void WriteAtom(const AtomNode& node, std::vector<uint8_t>* out) {
  const size_t start = out->size();
  AppendBig32(out, node.extended ? 1 : 0);
  AppendBig32(out, node.type);
  if (node.extended) {
    AppendBig32(out, 0);
    AppendBig32(out, 0);
  }
  out->insert(out->end(), node.lead.begin(), node.lead.end());
  WriteAtoms(node.children, out);
  const uint64_t size = node.sizeSet ? node.size : node.sizeToEnd ? 0 : out->size() - start;
  uint8_t* header = out->data() + start;
  if (node.extended) {
    for (int i = 0; i < 8; ++i) {
      header[8 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
    }
  } else {
    for (int i = 0; i < 4; ++i) {
      header[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
  }
}

inline void WriteAtoms(const std::vector<AtomNode>& atoms, std::vector<uint8_t>* out) {
  for (const AtomNode& node : atoms) {
    WriteAtom(node, out);
  }
}

inline std::vector<uint8_t> WriteTree(const AtomTree& tree) {
  std::vector<uint8_t> out = tree.head;
  if (!tree.atoms.empty() || !tree.tail.empty()) {
    out.resize(std::max(out.size(), kBehaviourBytes), 0);  // the file begins after the head
  }
  WriteAtoms(tree.atoms, &out);
  out.insert(out.end(), tree.tail.begin(), tree.tail.end());
  return out;
}

// The types the filter looks for, the containers first.
inline constexpr uint32_t kContainerTypes[] = {
    FourCC("moov"), FourCC("trak"), FourCC("mdia"), FourCC("udta"), FourCC("meta"),
    FourCC("ilst"), FourCC("minf"), FourCC("stbl"), FourCC("wave"), FourCC("tref"),
};
inline constexpr uint32_t kLeafTypes[] = {
    MarkedCode("nam"), MarkedCode("ART"), MarkedCode("day"), MarkedCode("cmt"), MarkedCode("too"),
    FourCC("cprt"),    FourCC("data"),    FourCC("mvhd"),    FourCC("prfl"),    FourCC("desc"),
    FourCC("keyw"),    FourCC("free"),    FourCC("mdat"),    FourCC("hdlr"),    FourCC("ftyp"),
    FourCC("purd"),    FourCC("tkhd"),    FourCC("stsd"),    FourCC("keys"),    FourCC("mdta"),
    FourCC("titl"),    FourCC("dscp"),    FourCC("kywd"),    FourCC("esds"),    FourCC("btrt"),
    FourCC("dOps"),    FourCC("alac"),    FourCC("dac3"),    FourCC("dec3"),    FourCC("gnre"),
    FourCC("ldes"),    FourCC("sdes"),    FourCC("purl"),    FourCC("rldt"),    MarkedCode("key"),
    FourCC("chpl"),    FourCC("chap"),    FourCC("mdhd"),    FourCC("stts"),    FourCC("stsc"),
    FourCC("stsz"),    FourCC("stco"),    FourCC("co64"),    FourCC("uuid"),    FourCC("XMP_"),
};
inline constexpr size_t kItemTypes = 5;  // the first leaf types: item-list and text items

// XMP: the identifier that opens a "uuid" box's packet, and pieces of the XML a packet is made
// of, put together for a fresh packet and put into one to change it.
inline constexpr uint8_t kXmpUuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                         0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
inline constexpr const char* kXmpHead =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
    "xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
    "tiff:Make='m&amp;k'>";
inline constexpr const char* kXmpTail = "</rdf:Description></rdf:RDF></x:xmpmeta>";
inline constexpr const char* kXmpPieces[] = {
    "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>t</rdf:li></rdf:Alt></dc:title>",
    "<dc:creator><rdf:Seq><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Seq></dc:creator>",
    "<dc:subject><rdf:Bag><rdf:li/><rdf:li>k</rdf:li></rdf:Bag></dc:subject>",
    "<tiff:Model>&lt;&#x41;&#66;<![CDATA[x]]><!--c--></tiff:Model>",
    "<dc:rights xmlns:dc='http://example.com/'>r</dc:rights>",
    "<rdf:li>",
    "</rdf:li>",
    "<rdf:Alt>",
    "</rdf:Alt>",
    " xml:lang='x-default'",
    " xmlns:dc='http://purl.org/dc/elements/1.1/'",
    "<dc:title>",
    "</dc:title>",
    "&amp;",
    "&#x1F600;",
    "<![CDATA[",
    "]]>",
    "<!--",
    "-->",
    "<?x ?>",
    "/>",
    "<",
    ">",
    "&",
    "'",
    "\r\n",
    "\xC3\xA9",
};

inline bool IsXmpAtom(const AtomNode& node) {
  return node.type == FourCC("XMP_") ||
         (node.type == FourCC("uuid") && node.lead.size() >= sizeof kXmpUuid &&
          std::equal(std::begin(kXmpUuid), std::end(kXmpUuid), node.lead.begin()));
}

class TreeMutator {
 public:
  explicit TreeMutator(unsigned seed) : random_(seed) {}

  // Changes the tree in one to three places.
  void Mutate(AtomTree* tree) {
    const int count = 1 + Below(3);
    for (int i = 0; i < count; ++i) {
      MutateOnce(tree);
    }
  }

  // Puts a copy of a random atom of `from` somewhere in `into`.
  void Cross(AtomTree* into, const AtomTree& from) {
    std::vector<const AtomNode*> nodes;
    Collect(from.atoms, &nodes);
    if (nodes.empty()) {
      return;
    }
    InsertSomewhere(into, *nodes[Below(nodes.size())]);
  }

 private:
  size_t Below(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random_);
  }
  bool OneIn(size_t n) { return Below(n) == 0; }

  template <typename Node>
  static void Collect(std::vector<Node>& atoms, std::vector<Node*>* nodes) {
    for (Node& node : atoms) {
      nodes->push_back(&node);
      Collect(node.children, nodes);
    }
  }
  static void Collect(const std::vector<AtomNode>& atoms, std::vector<const AtomNode*>* nodes) {
    for (const AtomNode& node : atoms) {
      nodes->push_back(&node);
      Collect(node.children, nodes);
    }
  }
  // Every list of siblings: the top level and each container's children.
  static void Lists(std::vector<AtomNode>* atoms, std::vector<std::vector<AtomNode>*>* lists) {
    lists->push_back(atoms);
    for (AtomNode& node : *atoms) {
      if (node.container) {
        Lists(&node.children, lists);
      }
    }
  }

  uint32_t InterestingValue(uint32_t near) {
    static constexpr uint32_t kValues[] = {0,     1,      2,      3,       4,          7,
                                           8,     12,     16,     0x7F,    0xFC,       0xFF,
                                           0x800, 0x7FFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
    if (OneIn(3)) {
      return near + static_cast<uint32_t>(Below(17)) - 8;
    }
    return kValues[Below(std::size(kValues))];
  }

  uint32_t SomeType() {
    if (OneIn(8)) {
      return static_cast<uint32_t>(random_());
    }
    if (OneIn(3)) {
      return kContainerTypes[Below(std::size(kContainerTypes))];
    }
    return kLeafTypes[Below(std::size(kLeafTypes))];
  }

  // A fresh atom of a kind the filter reads, with counts and lengths of its own.
  AtomNode Fresh() {
    AtomNode node;
    switch (Below(6)) {
      case 0: {  // a text item with one record
        node.type = MarkedCode("nam");
        const uint32_t length = InterestingValue(static_cast<uint32_t>(Below(16)));
        node.lead = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                     static_cast<uint8_t>(OneIn(2) ? 0x08 : 0), 0};
        node.lead.resize(node.lead.size() + Below(16), static_cast<uint8_t>(OneIn(2) ? 'a' : 0xFC));
        break;
      }
      case 1: {  // an item-list item with one "data" atom or a few, or a genre number
        const bool genre = OneIn(4);
        node.type = genre ? FourCC("gnre") : kLeafTypes[Below(kItemTypes)];
        node.container = true;
        const size_t count = OneIn(4) ? 2 + Below(2) : 1;
        for (size_t i = 0; i < count; ++i) {
          AtomNode data;
          data.type = FourCC("data");
          AppendBig32(&data.lead, genre ? (OneIn(2) ? 0 : 21) : OneIn(2) ? 1 : InterestingValue(1));
          AppendBig32(&data.lead, 0);
          if (genre) {
            data.lead.push_back(0);
            data.lead.push_back(static_cast<uint8_t>(Below(256)));
          } else {
            data.lead.resize(data.lead.size() + Below(16), 'v');
          }
          node.children.push_back(std::move(data));
        }
        break;
      }
      case 2: {  // a profile with entries
        node.type = FourCC("prfl");
        const uint32_t entries = static_cast<uint32_t>(Below(4));
        AppendBig32(&node.lead, 0);
        AppendBig32(&node.lead, OneIn(3) ? InterestingValue(entries) : entries);
        for (uint32_t i = 0; i < entries; ++i) {
          AppendBig32(&node.lead, 0);
          AppendBig32(&node.lead, OneIn(2) ? FourCC("    ") : 1);
          static constexpr uint32_t kFeatures[] = {FourCC("achc"), FourCC("mabr"), FourCC("mvsz")};
          AppendBig32(&node.lead, kFeatures[Below(3)]);
          AppendBig32(&node.lead, InterestingValue(0));
        }
        break;
      }
      case 3:  // a chapter list, a chapter reference or a chapter track's sample table
        FreshChapterAtom(&node);
        break;
      case 4: {  // an XMP packet, at the top level in "uuid" or in user data as "XMP_"
        const bool uuid = OneIn(2);
        node.type = uuid ? FourCC("uuid") : FourCC("XMP_");
        if (uuid) {
          node.lead.assign(std::begin(kXmpUuid), std::end(kXmpUuid));
        }
        std::string packet = kXmpHead;
        for (size_t pieces = Below(6); pieces > 0; --pieces) {
          packet += kXmpPieces[Below(5)];
        }
        packet += kXmpTail;
        node.lead.insert(node.lead.end(), packet.begin(), packet.end());
        break;
      }
      default:  // a container
        node.type = kContainerTypes[Below(std::size(kContainerTypes))];
        node.container = true;
        break;
    }
    return node;
  }

  // Counts that may claim more than the atom holds, offsets near the file's start (where the
  // titles of a small input lie), sizes around a title's.
  void FreshChapterAtom(AtomNode* node) {
    const uint32_t entries = static_cast<uint32_t>(Below(5));
    const auto count = [&] { return OneIn(3) ? InterestingValue(entries) : entries; };
    switch (Below(6)) {
      case 0: {  // a Nero list of either version
        node->type = FourCC("chpl");
        const bool version1 = OneIn(2);
        AppendBig32(&node->lead, version1 ? 0x01000000 : 0);
        if (version1) {
          AppendBig32(&node->lead, 0);
        }
        node->lead.push_back(static_cast<uint8_t>(count()));
        for (uint32_t i = 0; i < entries; ++i) {
          AppendBig32(&node->lead, 0);
          AppendBig32(&node->lead, InterestingValue(entries - i));
          const size_t length = Below(12);
          node->lead.push_back(static_cast<uint8_t>(OneIn(4) ? InterestingValue(length) : length));
          node->lead.resize(node->lead.size() + length, static_cast<uint8_t>(OneIn(2) ? 't' : 0xC3));
        }
        return;
      }
      case 1:  // a reference to chapter tracks by id
        node->type = FourCC("chap");
        for (uint32_t i = 0; i < entries; ++i) {
          AppendBig32(&node->lead, static_cast<uint32_t>(Below(4)));
        }
        return;
      case 2:  // sample sizes, one for all or one each
        node->type = FourCC("stsz");
        AppendBig32(&node->lead, 0);
        AppendBig32(&node->lead, OneIn(3) ? InterestingValue(4) : 0);
        AppendBig32(&node->lead, count());
        for (uint32_t i = 0; i < entries; ++i) {
          AppendBig32(&node->lead, InterestingValue(6));
        }
        return;
      case 3:  // runs of chunks
        node->type = FourCC("stsc");
        AppendBig32(&node->lead, 0);
        AppendBig32(&node->lead, count());
        for (uint32_t i = 0; i < entries; ++i) {
          AppendBig32(&node->lead, OneIn(4) ? InterestingValue(i + 1) : i + 1);
          AppendBig32(&node->lead, InterestingValue(1));
          AppendBig32(&node->lead, 1);
        }
        return;
      case 4: {  // chunk offsets, 32 or 64 bits
        const bool wide = OneIn(3);
        node->type = wide ? FourCC("co64") : FourCC("stco");
        AppendBig32(&node->lead, 0);
        AppendBig32(&node->lead, count());
        for (uint32_t i = 0; i < entries; ++i) {
          if (wide) {
            AppendBig32(&node->lead, OneIn(8) ? 0xFFFFFFFF : 0);
          }
          AppendBig32(&node->lead, InterestingValue(static_cast<uint32_t>(Below(64))));
        }
        return;
      }
      default:  // sample durations
        node->type = FourCC("stts");
        AppendBig32(&node->lead, 0);
        AppendBig32(&node->lead, count());
        for (uint32_t i = 0; i < entries; ++i) {
          AppendBig32(&node->lead, InterestingValue(1));
          AppendBig32(&node->lead, InterestingValue(600));
        }
        return;
    }
  }

  // A packet's XML changed in one place: a piece put in, a span cut out or repeated.
  void MutatePacket(AtomNode* node) {
    std::vector<uint8_t>& bytes = node->lead;
    const size_t first = node->type == FourCC("uuid") ? sizeof kXmpUuid : 0;
    const size_t at = first + Below(bytes.size() - first + 1);
    const size_t span = std::min<size_t>(Below(32) + 1, bytes.size() - at);
    switch (Below(3)) {
      case 0: {
        const std::string_view piece = kXmpPieces[Below(std::size(kXmpPieces))];
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
        break;
      }
      case 1:
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + span));
        break;
      default: {
        const std::vector<uint8_t> copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(at + span));
        for (size_t times = 1 + Below(OneIn(8) ? 200 : 3); times > 0; --times) {
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), copy.begin(), copy.end());
        }
        break;
      }
    }
  }

  void InsertSomewhere(AtomTree* tree, AtomNode node) {
    std::vector<std::vector<AtomNode>*> lists;
    Lists(&tree->atoms, &lists);
    std::vector<AtomNode>* list = lists[Below(lists.size())];
    list->insert(list->begin() + static_cast<std::ptrdiff_t>(Below(list->size() + 1)),
                 std::move(node));
  }

  void MutateOnce(AtomTree* tree) {
    std::vector<AtomNode*> nodes;
    Collect(tree->atoms, &nodes);
    if (nodes.empty() || OneIn(12)) {
      InsertSomewhere(tree, Fresh());
      return;
    }
    AtomNode& node = *nodes[Below(nodes.size())];
    if (!node.container && IsXmpAtom(node) && OneIn(2)) {
      MutatePacket(&node);
      return;
    }
    switch (Below(10)) {
      case 0:  // its size
        node.sizeSet = true;
        node.sizeToEnd = false;
        if (node.extended && OneIn(2)) {
          static constexpr uint64_t kWide[] = {0,
                                               8,
                                               15,
                                               16,
                                               uint64_t{1} << 32,
                                               (uint64_t{1} << 32) + 16,
                                               uint64_t{1} << 62,
                                               uint64_t{1} << 63,
                                               ~uint64_t{0}};
          node.size = kWide[Below(std::size(kWide))];
        } else {
          std::vector<uint8_t> written;
          WriteAtom(node, &written);
          node.size = InterestingValue(static_cast<uint32_t>(written.size()));
        }
        break;
      case 1:  // its type
        node.type = SomeType();
        break;
      case 2:  // its header's form
        node.extended = !node.extended;
        break;
      case 3: {  // a count or a length in its payload
        if (node.lead.empty()) {
          node.lead.resize(4);
        }
        const size_t width = OneIn(2) ? 2 : 4;
        const size_t at = Below(std::min<size_t>(node.lead.size(), 24)) & ~size_t{1};
        const uint32_t value = InterestingValue(static_cast<uint32_t>(node.lead.size()));
        for (size_t i = 0; i < width && at + i < node.lead.size(); ++i) {
          node.lead[at + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
        }
        break;
      }
      case 4: {  // its payload grows or shrinks
        if (OneIn(2) && !node.lead.empty()) {
          node.lead.resize(Below(node.lead.size()));
        } else {
          static constexpr uint8_t kFill[] = {0x00, 0x41, 0xC3, 0xF0, 0xFC, 0xFE, 0xFF};
          node.lead.resize(node.lead.size() + 1 + Below(64), kFill[Below(std::size(kFill))]);
        }
        break;
      }
      case 5: {  // copies of it beside it
        std::vector<std::vector<AtomNode>*> lists;
        Lists(&tree->atoms, &lists);
        for (std::vector<AtomNode>* list : lists) {
          for (size_t i = 0; i < list->size(); ++i) {
            if (&(*list)[i] == &node) {
              const AtomNode copy = node;
              const size_t copies = OneIn(4) ? 16 + Below(240) : 1 + Below(3);
              list->insert(list->begin() + static_cast<std::ptrdiff_t>(i), copies, copy);
              return;
            }
          }
        }
        break;
      }
      case 6: {  // moved elsewhere, or gone
        std::vector<std::vector<AtomNode>*> lists;
        Lists(&tree->atoms, &lists);
        for (std::vector<AtomNode>* list : lists) {
          for (size_t i = 0; i < list->size(); ++i) {
            if (&(*list)[i] == &node) {
              AtomNode moved = std::move((*list)[i]);
              list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
              if (!OneIn(3)) {
                InsertSomewhere(tree, std::move(moved));
              }
              return;
            }
          }
        }
        break;
      }
      case 7: {  // wrapped in a container
        AtomNode wrapper;
        wrapper.type = OneIn(4) ? SomeType() : kContainerTypes[Below(std::size(kContainerTypes))];
        wrapper.container = true;
        if (wrapper.type == FourCC("meta") && OneIn(2)) {
          wrapper.lead.assign(4, 0);
        }
        wrapper.children.push_back(std::move(node));
        node = std::move(wrapper);
        break;
      }
      case 8:  // its children in its place
        if (node.container && !node.children.empty()) {
          std::vector<AtomNode> children = std::move(node.children);
          node = std::move(children.front());
          for (size_t i = 1; i < children.size(); ++i) {
            InsertSomewhere(tree, std::move(children[i]));
          }
        }
        break;
      default:  // a copy of another atom inside it, or beside it
        if (node.container) {
          const AtomNode copy = *nodes[Below(nodes.size())];
          node.children.insert(
              node.children.begin() + static_cast<std::ptrdiff_t>(Below(node.children.size() + 1)),
              copy);
        } else {
          InsertSomewhere(tree, Fresh());
        }
        break;
    }
  }

  std::minstd_rand random_;
};

}  // namespace kelmo::fuzz
