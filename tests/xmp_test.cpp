// XMP packets: where they are read, which of their properties give a host property and in
// which form, namespaces by URI, the text's references, malformed and cut packets, and the
// bounds on reads and output whatever a packet claims.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/library_run.h"
#include "tests/support/run_filter.h"
#include "tests/support/trace_lines.h"

// The formatter would split the adjacent literals ("\xA9" "nam") that spell QuickTime types.
// clang-format off
namespace kelmo::test {
namespace {

// The character set expected with a text. Titles from a "\xA9nam" record are expected in kMac and
// texts from a packet in kUnicode, so where both give property 0xbb, as in InUserDataOrder, the
// set tells the two sources apart.
constexpr uint32_t kMac = 0x30100;
constexpr uint32_t kUnicode = 0x14b00000;

// The sixteen bytes that must open a uuid box's content for the rest to be read as a packet.
// WhereItIsRead spells out its near miss and its short form by hand, so those bytes have to change
// together with these.
constexpr uint8_t kXmpId[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

// Namespace URIs match whole and in their case, so the closing '#' or '/' belongs to each of them.
// kPacketHead below is built from this string when the program starts, in order of definition, so
// this one has to stay above it.
const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string kDc = "http://purl.org/dc/elements/1.1/";
const std::string kBasic = "http://ns.adobe.com/xap/1.0/";
const std::string kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
const std::string kTiff = "http://ns.adobe.com/tiff/1.0/";
const std::string kMedia = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";

// The usual wrapping of a packet around the rdf:RDF's content.
std::string Packet(const std::string& rdfContent) {
  // The content goes in as it stands, without escaping, which lets a case place broken markup
  // inside an otherwise sound packet. The spaces and the closing instruction come after the root
  // element has ended, so losing them costs no value.
  return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='kelmo tests'>\n"
         "<rdf:RDF xmlns:rdf='" + kRdf + "'>\n" + rdfContent +
         "</rdf:RDF>\n</x:xmpmeta>\n" + std::string(64, ' ') + "\n<?xpacket end='w'?>";
}

// The start of a packet up to the content of rdf:RDF.
const std::string kPacketHead = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='" + kRdf + "'>";

// One description with the usual prefixes declared, its attributes and its elements.
std::string DescriptionStart(const std::string& attributes) {
  // Leaves the element open, so that a case can end its packet in the middle of a description. The
  // rdf prefix is not declared here: it has to come from Packet or kPacketHead around it. The
  // attributes follow the declarations in the same tag.
  return " <rdf:Description rdf:about='' xmlns:dc='" + kDc + "' xmlns:xmp='" + kBasic +
         "' xmlns:photoshop='" + kPhotoshop + "' xmlns:tiff='" + kTiff + "' xmlns:xmpDM='" +
         kMedia + "' " + attributes + ">\n";
}
// Attributes stand before elements in the bytes and their values are expected in that order:
// "tiff:Make='m'" with a tiff:Model element of "n" gives 0xb8 "m", then 0xba "n".
std::string Description(const std::string& attributes, const std::string& elements) {
  return DescriptionStart(attributes) + elements + " </rdf:Description>\n";
}

std::string Elements(const std::string& elements) { return Packet(Description("", elements)); }

// The items are joined as raw markup, so a case can pass several of them, an item that is no text,
// or an unfinished one.
std::string Alt(const std::string& items) { return "<rdf:Alt>" + items + "</rdf:Alt>"; }
std::string Seq(const std::string& items) { return "<rdf:Seq>" + items + "</rdf:Seq>"; }
std::string Bag(const std::string& items) { return "<rdf:Bag>" + items + "</rdf:Bag>"; }
std::string Li(const std::string& text) { return "<rdf:li>" + text + "</rdf:li>"; }
std::string LangLi(const std::string& lang, const std::string& text) {
  return "<rdf:li xml:lang='" + lang + "'>" + text + "</rdf:li>";
}
// One name serves both tags, so the element is closed correctly whatever its content. Cases that
// need a wrong or missing end tag write their markup out instead. The name's prefix must be bound
// around it, as DescriptionStart does for the usual five.
std::string Prop(const std::string& name, const std::string& content) {
  return "  <" + name + ">" + content + "</" + name + ">\n";
}

// The identifier comes first and the packet runs to the box's last byte.
// CutAnywhereGivesTheFirstValuesWhole depends on that when it cuts a packet by shortening the file
// from its end.
Bytes Uuid(const std::string& packet) {
  Bytes box;
  box.Open("uuid");
  for (const uint8_t b : kXmpId) {
    box.U8(b);
  }
  return box.Text(packet).Close();
}

// The packet follows the item's header directly, without the record that TextRecord puts around a
// title's text.
Bytes XmpItem(const std::string& packet) {
  Bytes item;
  return item.Open("XMP_").Text(packet).Close();
}

// A text property of ASCII text, as XMP values go out.
Lines Value(uint32_t id, std::string_view text) { return TextLines(id, kUnicode, Codes(text)); }

// Plain ASCII values in order.
Lines Values(std::initializer_list<std::pair<uint32_t, std::string_view>> values) {
  // One value may take several lines, so the lines are joined flat. Comparing them with a run's
  // output then checks the order of the properties as well as their texts.
  Lines lines;
  for (const auto& [id, text] : values) {
    const Lines one = Value(id, text);
    lines.insert(lines.end(), one.begin(), one.end());
  }
  return lines;
}

// The cases share one packet with one title, so only its place decides between a 0xbb property and
// no output at all.
TEST(XmpPacket, WhereItIsRead) {
  const std::string packet = Elements(Prop("dc:title", Alt(LangLi("x-default", "T"))));
  Bytes otherUuid;
  // Differs from kXmpId in its last byte alone, 0xAD for 0xAC, so a comparison of fewer than all
  // sixteen bytes would wrongly accept it.
  otherUuid.Open("uuid").Raw({0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8, 0x9C, 0x71, 0x99,
                              0x94, 0x91, 0xE3, 0xAF, 0xAD}).Text(packet).Close();
  Bytes shortUuid;
  // Holds only the first eight bytes of the identifier. Taking sixteen regardless would run into
  // the box that follows, whose title must still come, so the reader has to respect this box's
  // end.
  shortUuid.Open("uuid").Raw({0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8}).Close();
  Bytes trackUserData;
  trackUserData.Open("moov").Open("trak").Atom("udta", XmpItem(packet)).Close().Close();
  Bytes uuidInMovie;
  uuidInMovie.Atom("moov", Uuid(packet));
  Bytes itemList;
  itemList.Open("XMP_").Append(DataAtom(1, packet)).Close();
  // The user data ends 20 bytes into its XMP_ item: the packet's rest, which follows in the
  // movie, is not read.
  Bytes cutByUserData;
  // The header declares 28 bytes: 8 of its own and 20 of content, which cover the item's 8-byte
  // header and the first 12 bytes of its packet. The item still claims its full length, so its
  // size alone cannot be relied on.
  cutByUserData.Open("moov").Header(8 + 20, "udta").Append(XmpItem(packet)).Close();
  Bytes xmpThenTitle;
  // Both entries give property 0xbb, so the expected lines show that neither replaces the other
  // and that they come in the order they are stored.
  xmpThenTitle.Append(XmpItem(packet)).Atom("\xA9nam", TextRecord(0, "Q"));
  RunCases({
      {"TopLevelUuid", Uuid(packet), Value(0xbb, "T")},
      {"MovieUserData", InMovieUserData(XmpItem(packet)), Value(0xbb, "T")},
      {"TrackUserData", trackUserData, Value(0xbb, "T")},
      {"InUserDataOrder", InMovieUserData(xmpThenTitle),
       Concat({Value(0xbb, "T"), TextLines(0xbb, kMac, Codes("Q"))})},
      {"UuidOfAnotherKind", otherUuid, {}},
      {"UuidTooShortForItsIdentifierThenAnXmpOne", Bytes().Append(shortUuid).Append(Uuid(packet)),
       Value(0xbb, "T")},
      {"UuidInsideTheMovie", uuidInMovie, {}},
      {"XmpItemAtTheTopLevel", XmpItem(packet), {}},
      {"XmpItemInAnItemList", InItemList(itemList), {}},
      {"PacketCutByItsUserData", cutByUserData, {}},
  });
}

// The trace with the breaks, without the section calls.
Lines WithBreaks(const FilterRun& run) {
  // A search by rfind from position 0 matches only at the start of a line. The space that ends
  // "SOSectionInfo 1b " keeps longer numbers beginning with 1b from matching, and the character
  // set line is compared whole, so other sets stay in the trace.
  Lines lines;
  for (const std::string& line : run.trace) {
    if (line.rfind("SOSectionKind", 0) != 0 && line.rfind("SOSectionInfo 1b ", 0) != 0 &&
        line != "SOCharSet 80101") {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(XmpPacket, TopLevelPacketsComeBetweenTheAtomsAroundThem) {
  // Two packets stand on either side of a movie whose user data has a title. The expected trace is
  // "A", a break, "B", a break, "C", a break and a final break of another kind, so a packet
  // gathered early or put off to the end would show.
  Bytes file;
  file.Append(Uuid(Elements(Prop("xmp:CreatorTool", "A"))))
      .Append(InMovieUserData(Bytes().Atom("\xA9nam", TextRecord(0, "B"))))
      .Append(Uuid(Elements(Prop("tiff:Make", "C"))))
      .Atom("free", Bytes().Zeros(4));
  const std::string between = "SOEmitBreak b 0";
  const Lines expected =
      Concat({Value(0xc6, "A"), {between}, TextLines(0xbb, kMac, Codes("B")), {between},
              Value(0xb8, "C"), {between, "SOEmitBreak 2 0"}});
  EXPECT_EQ(WithBreaks(RunBytes(file)), expected);

  // Stopped at every break and resumed, each packet is read once, in its place.
  host::DocumentOptions stopping;
  // The resumed run is held to the same trace as the uninterrupted one: a packet read again after
  // a stop would repeat its value, and one skipped would lose it. The last check makes sure the
  // run came to its end instead of stopping for good.
  stopping.stopPattern = 0xFFFFFFFF;
  stopping.carryState = true;
  const FilterRun resumed = RunBytes(file, stopping);
  EXPECT_EQ(WithBreaks(resumed), expected);
  EXPECT_TRUE(resumed.result.ended);
}

TEST(XmpPacket, PropertiesAndTheirForms) {
  // Sixteen properties, each in a form it may take: alternatives for titles and the like, a
  // sequence for the creator, a bag for the subjects, plain text for the rest. The order matters,
  // because everyValue lists the results in the same order.
  const std::string everyElement =
      Prop("dc:title", Alt(LangLi("x-default", "title"))) + Prop("dc:creator", Seq(Li("creator"))) +
      Prop("dc:description", Alt(LangLi("x-default", "description"))) +
      Prop("dc:rights", Alt(LangLi("x-default", "rights"))) + Prop("dc:subject", Bag(Li("subject"))) +
      Prop("xmp:CreatorTool", "tool") + Prop("xmp:CreateDate", "2024-01-02T03:04:05+01:00") +
      Prop("photoshop:DateCreated", "2023-12-31") + Prop("tiff:Make", "make") +
      Prop("tiff:Model", "model") + Prop("xmpDM:artist", "artist") + Prop("xmpDM:album", "album") +
      Prop("xmpDM:genre", "genre") + Prop("xmpDM:composer", "composer") +
      Prop("xmpDM:director", "director") + Prop("xmpDM:logComment", "log");
  // Both dates go out as 0xab, so sixteen properties give fifteen different identifiers. This list
  // has to be kept in step with everyElement and everyAttribute, since both are compared with it.
  const Lines everyValue = Values({{0xbb, "title"}, {0xa6, "creator"}, {0xac, "description"},
                                   {0xaa, "rights"}, {0xcf, "subject"}, {0xc6, "tool"},
                                   {0xab, "2024-01-02T03:04:05+01:00"}, {0xab, "2023-12-31"},
                                   {0xb8, "make"}, {0xba, "model"}, {0xa5, "artist"},
                                   {0xa3, "album"}, {0xb2, "genre"}, {0xa9, "composer"},
                                   {0xad, "director"}, {0xa8, "log"}});
  // The same names and values in the same order as the elements, so one expected list proves that
  // the two forms are equivalent.
  const std::string everyAttribute =
      "dc:title='title' dc:creator='creator' dc:description='description' dc:rights='rights' "
      "dc:subject='subject' xmp:CreatorTool='tool' xmp:CreateDate='2024-01-02T03:04:05+01:00' "
      "photoshop:DateCreated='2023-12-31' tiff:Make='make' tiff:Model='model' "
      "xmpDM:artist='artist' xmpDM:album='album' xmpDM:genre='genre' xmpDM:composer='composer' "
      "xmpDM:director='director' xmpDM:logComment='log'";
  // The dc:title here has a known name and a bound prefix but sits inside a struct. A reader that
  // matched names at any depth would give "in a struct"; the value after it shows that reading
  // goes on past the history.
  const std::string history =
      "  <xmpMM:History xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/' "
      "xmlns:stEvt='http://ns.adobe.com/xap/1.0/sType/ResourceEvent#'><rdf:Seq>"
      "<rdf:li rdf:parseType='Resource'><stEvt:action>saved</stEvt:action>"
      "<dc:title>in a struct</dc:title></rdf:li></rdf:Seq></xmpMM:History>\n";
  // A list of alternatives is decided only with its later items in view: "colour" in en-GB gives
  // way to the x-default "color", while "eins" wins where there is no default. Creators and
  // subjects give each text item, other arrays only their first. A first item that is no text
  // still uses up that place, so "later" is not given, but "Bo" is, as creators go on. An empty
  // value gives a property with empty text, which differs from giving none.
  RunCases({
      {"EveryNameAsAnElement", Uuid(Elements(everyElement)), everyValue},
      {"EveryNameAsAnAttribute", Uuid(Packet(Description(everyAttribute, ""))), everyValue},
      {"AttributesThenElements",
       Uuid(Packet(Description("tiff:Make='m'", Prop("tiff:Model", "n")))),
       Values({{0xb8, "m"}, {0xba, "n"}})},
      {"AltGivesItsDefaultItem",
       Uuid(Elements(Prop("dc:title", Alt(LangLi("en-GB", "colour") + LangLi("x-default", "color"))))),
       Value(0xbb, "color")},
      {"AltWithoutADefaultGivesItsFirst",
       Uuid(Elements(Prop("dc:rights", Alt(LangLi("de", "eins") + LangLi("fr", "deux"))))),
       Value(0xaa, "eins")},
      {"AltOfTwoDefaultsGivesTheFirstOfThem",
       Uuid(Elements(Prop("dc:title", Alt(LangLi("x-default", "a") + LangLi("x-default", "b"))))),
       Value(0xbb, "a")},
      {"AltItemsWithoutLanguage", Uuid(Elements(Prop("dc:description", Alt(Li("p") + Li("q"))))),
       Value(0xac, "p")},
      {"CreatorsGiveEachItem", Uuid(Elements(Prop("dc:creator", Seq(Li("Ann") + Li("Bob") + Li("Cy"))))),
       Values({{0xa6, "Ann"}, {0xa6, "Bob"}, {0xa6, "Cy"}})},
      {"SubjectsGiveEachItem", Uuid(Elements(Prop("dc:subject", Bag(Li("k1") + Li("k2"))))),
       Values({{0xcf, "k1"}, {0xcf, "k2"}})},
      {"OtherArraysGiveTheirFirstItem",
       Uuid(Elements(Prop("xmpDM:artist", Seq(Li("one") + Li("two"))) +
                     Prop("dc:title", Bag(Li("first") + Li("second"))))),
       Values({{0xa5, "one"}, {0xbb, "first"}})},
      {"AnItemThatIsNotTextGivesNothing",
       Uuid(Elements(Prop("dc:creator", Seq("<rdf:li rdf:parseType='Resource'><xmp:Label>x</xmp:Label>"
                                            "</rdf:li>" + Li("Bo"))) +
                     Prop("xmpDM:artist", Seq("<rdf:li><rdf:Description/></rdf:li>" + Li("later"))))),
       Value(0xa6, "Bo")},
      {"PlainTextTitle", Uuid(Elements(Prop("dc:title", "plain"))), Value(0xbb, "plain")},
      {"EmptyValues",
       Uuid(Elements("<xmp:CreatorTool></xmp:CreatorTool><tiff:Make/>" +
                     Prop("dc:title", Alt("<rdf:li xml:lang='x-default'/>")))),
       Concat({TextLines(0xc6, kUnicode, {}), TextLines(0xb8, kUnicode, {}), TextLines(0xbb, kUnicode, {})})},
      {"StructsAndOtherPropertiesPassedOver", Uuid(Elements(history + Prop("tiff:Make", "after"))),
       Value(0xb8, "after")},
      {"ResourceOrQualifiedElementGivesNothing",
       Uuid(Elements("<xmp:CreatorTool rdf:resource='http://example.com/'/>"
                     "<tiff:Make rdf:parseType='Literal'>lit</tiff:Make>"
                     "<tiff:Model xmp:Rating='1'/>" + Prop("xmpDM:genre", "g"))),
       Value(0xb2, "g")},
      {"DatatypeAndLanguageKeepText",
       Uuid(Elements("<tiff:Make xml:lang='en' rdf:datatype='http://www.w3.org/2001/XMLSchema#string'>"
                     "m</tiff:Make>")),
       Value(0xb8, "m")},
      {"OutsideRdfNothing",
       Uuid("<x:xmpmeta xmlns:x='adobe:ns:meta/' xmlns:dc='" + kDc + "'><dc:title>no</dc:title>"
            "<rdf:Description xmlns:rdf='" + kRdf + "' dc:rights='no'/></x:xmpmeta>"),
       {}},
      {"RdfAsTheFirstElement",
       Uuid("<rdf:RDF xmlns:rdf='" + kRdf + "'><rdf:Description xmlns:tiff='" + kTiff +
            "' tiff:Model='bare'/></rdf:RDF>"),
       Value(0xba, "bare")},
      {"TypedNodeAndNestedDescriptionPassedOver",
       Uuid(Packet("<ex:Thing xmlns:ex='http://example.com/' xmlns:dc='" + kDc + "' dc:title='no'>"
                   "<dc:rights>no</dc:rights></ex:Thing>" +
                   Description("", "<xmpDM:album><rdf:Description xmpDM:artist='no'/></xmpDM:album>" +
                                   Prop("xmpDM:album", "yes")))),
       Value(0xa3, "yes")},
      {"SeveralDescriptionsInOrder",
       Uuid(Packet(Description("", Prop("tiff:Make", "1")) + Description("tiff:Model='2'", ""))),
       Values({{0xb8, "1"}, {0xba, "2"}})},
      {"NamesMatchInTheirCase", Uuid(Elements(Prop("tiff:make", "x") + Prop("xmp:creatorTool", "y"))), {}},
  });
}

TEST(XmpPacket, NamespacesByUriNotByPrefix) {
  // The packet around it binds only x and rdf, so each case declares the property prefixes it
  // means to test.
  const auto wrap = [](const std::string& description) { return Uuid(Packet(description)); };
  // A missing final slash, an extra "x" and a capital "HTTP" each make another namespace. A prefix
  // may be declared after its use in the same tag, so attributes can be resolved only once the
  // whole tag is read. An element's own binding hides the outer one until its end tag, after which
  // dc:rights matches again. A default namespace applies to elements but not to unprefixed
  // attributes.
  RunCases({
      {"AnyPrefixForTheUri",
       wrap("<rdf:Description xmlns:d='" + kDc + "' xmlns:xap='" + kBasic + "' xap:CreatorTool='t'>"
            "<d:title>x</d:title></rdf:Description>"),
       Values({{0xc6, "t"}, {0xbb, "x"}})},
      {"UsualPrefixBoundToAnotherUri",
       wrap("<rdf:Description xmlns:dc='http://example.com/dc/' dc:rights='no'><dc:title>no</dc:title>"
            "</rdf:Description>"),
       {}},
      {"UriMatchesWhole",
       wrap("<rdf:Description xmlns:a='http://purl.org/dc/elements/1.1' xmlns:b='" + kDc +
            "x' xmlns:c='HTTP://purl.org/dc/elements/1.1/' a:title='no' b:title='no' c:title='no'/>"),
       {}},
      {"UriWithReferences",
       wrap("<rdf:Description xmlns:d='http&#58;//purl.org/dc/elements/1.1&#x2F;' d:title='yes'/>"),
       Value(0xbb, "yes")},
      {"RdfByItsUri",
       Uuid("<x:xmpmeta xmlns:x='adobe:ns:meta/'><r:RDF xmlns:r='" + kRdf + "'><r:Description "
            "xmlns:t='" + kTiff + "'><t:Make>m</t:Make></r:Description></r:RDF></x:xmpmeta>"),
       Value(0xb8, "m")},
      {"RdfPrefixBoundToAnotherUri",
       Uuid("<x:xmpmeta xmlns:x='adobe:ns:meta/' xmlns:rdf='http://example.com/rdf#'><rdf:RDF>"
            "<rdf:Description xmlns:tiff='" + kTiff + "' tiff:Make='no'/></rdf:RDF></x:xmpmeta>"),
       {}},
      {"DefaultNamespace",
       wrap("<rdf:Description><title xmlns='" + kDc + "'><Alt xmlns='" + kRdf + "'>"
            "<li xml:lang='x-default'>dflt</li></Alt></title></rdf:Description>"),
       Value(0xbb, "dflt")},
      {"UnprefixedAttributesAreInNoNamespace",
       wrap("<rdf:Description xmlns='" + kDc + "' title='no'/>"), {}},
      {"DeclaredAfterItsUseInTheSameTag",
       wrap("<rdf:Description tiff:Make='late' xmlns:tiff='" + kTiff + "'/>"), Value(0xb8, "late")},
      {"ElementsOwnDeclarationHidesTheOuterOne",
       wrap("<rdf:Description xmlns:dc='" + kDc + "'><dc:title xmlns:dc='http://example.com/'>no"
            "</dc:title><dc:rights>outer again</dc:rights></rdf:Description>"),
       Value(0xaa, "outer again")},
      {"OtherUriBindingEndsWithItsElement",
       wrap("<rdf:Description xmlns:dc='" + kDc + "'><dc:title xmlns:dc='http://example.com/'>"
            "<dc:x/></dc:title><dc:creator>" + Seq(Li("c")) + "</dc:creator></rdf:Description>"),
       Value(0xa6, "c")},
      {"UnboundPrefixIsPassedOver",
       wrap("<rdf:Description xmlns:tiff='" + kTiff + "'><zz:title>no</zz:title>"
            "<tiff:Model>on</tiff:Model></rdf:Description>"),
       Value(0xba, "on")},
      {"XmlPrefixNeedsNoDeclaration",
       wrap("<rdf:Description xmlns:dc='" + kDc + "'><dc:title>" + Alt(LangLi("x-default", "x")) +
            "</dc:title></rdf:Description>"),
       Value(0xbb, "x")},
  });
}

TEST(XmpPacket, TextAsXmlGivesIt) {
  const auto title = [](const std::string& text) { return Uuid(Elements(Prop("dc:title", text))); };
  // The value brings its own quotes, so that a case can choose between single and double ones.
  const auto model = [](const std::string& value) {
    return Uuid(Packet(Description("tiff:Model=" + value, "")));
  };
  // Zeros before a reference's digits do not count: "&#0000000000067;" is 67, the letter C. A
  // broken sequence loses only its own bytes, so the "z" after a lone 0xC3 stays. In "]]]>" the
  // last three characters close the section and the first bracket is text. In an attribute, a tab,
  // a line feed or a CR LF pair becomes one space, but a line feed written as "&#10;" stays one.
  RunCases({
      {"PredefinedEntities", title("&lt;a&gt; &amp; &apos;b&quot;"), Value(0xbb, "<a> & 'b\"")},
      {"CharacterReferences", title("&#65;&#x42;&#x00e9;&#8364;&#0000000000067;"),
       TextLines(0xbb, kUnicode, {0x41, 0x42, 0xE9, 0x20AC, 0x43})},
      {"Utf8", title("\xC3\xA9t\xC3\xA9 \xE2\x98\x95"), TextLines(0xbb, kUnicode, {0xE9, 0x74, 0xE9, 0x20, 0x2615})},
      {"BeyondSixteenBitsDropped", title("a&#x1F600;\xF0\x9F\x98\x80z"), Value(0xbb, "az")},
      {"MalformedUtf8Dropped", title("a\xC3z\xFF\x80y\xED\xA0\x80x\xC0\xAFw"), Value(0xbb, "azyxw")},
      {"Cdata", title("a<![CDATA[<b>&amp;]]]>c"), Value(0xbb, "a<b>&amp;]c")},
      {"CommentsAndInstructionsAreNotText", title("a<!-- b <c> -- -->d<?pi e?>f"), Value(0xbb, "adf")},
      {"LineEndsAreLineFeeds", title("a\r\nb\rc\nd"), Value(0xbb, "a\nb\nc\nd")},
      {"AttributeWhiteSpaceIsSpaces", model("'a\tb\r\nc\nd&#10;e'"), Value(0xba, "a b c d\ne")},
      {"AttributeQuotes", model("\"it's\""), Value(0xba, "it's")},
      {"AttributeReferences", model("'&lt;&#x41;&quot;'"), Value(0xba, "<A\"")},
      {"WhiteSpaceKept", title("  two  words  "), Value(0xbb, "  two  words  ")},
      {"GreaterThanInText", title("a>b"), Value(0xbb, "a>b")},
  });
}

// In the library's view an XMP text keeps its characters beyond 16 bits and marks a malformed
// sequence, and a date goes under the library's key for text dates, as every other text does.
TEST(XmpPacket, TheLibrarysViewKeepsEveryCharacter) {
  // The date attribute comes before the title, and the date element after it. The title holds one
  // character beyond 16 bits twice, as UTF-8 and as a reference, then a three-byte sequence cut
  // after two bytes, a "z" and a lone continuation byte.
  const Bytes file = Uuid(Packet(Description(
      "photoshop:DateCreated='2024-05-06'",
      Prop("dc:title", Alt(LangLi("x-default", "a\xF0\x9F\x98\x80&#x1F600;\xE2\x82z\x80"))) +
          Prop("xmp:CreateDate", "2024-05-06T07:08:09Z"))));
  // With the second argument true, both large characters and both malformed pieces are dropped,
  // which leaves "az", and the dates have the key creation_date.
  EXPECT_EQ(LibraryLines(file, true),
            (std::vector<std::string>{"creation_date \"2024-05-06\"", "title \"az\"",
                                      "creation_date \"2024-05-06T07:08:09Z\""}));
  // Without it, both spellings of the large character come out as the same four bytes. The cut
  // sequence "\xE2\x82" gives one replacement character for its two bytes, and the lone "\x80"
  // gives another.
  EXPECT_EQ(LibraryLines(file),
            (std::vector<std::string>{
                "date \"2024-05-06\"",
                "title \"a\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xEF\xBF\xBDz\xEF\xBF\xBD\"",
                "date \"2024-05-06T07:08:09Z\""}));
}

// Each packet has a good value, then the fault, then a value that must not come.
TEST(XmpPacket, MalformedXmlEndsThePacketQuietly) {
  const std::string before = Prop("tiff:Make", "before");
  const std::string after = Prop("tiff:Model", "after");
  // The fault stands between two good elements of the same description. The value before it must
  // already have gone out, and the value after it must not be reached.
  const auto faulty = [&](const std::string& fault) { return Uuid(Elements(before + fault + after)); };
  std::string deep;
  std::string deepClose;
  // The elements are properly closed again by deepClose, so their depth is the only thing wrong
  // with the packet.
  for (int i = 0; i < 70; ++i) {
    deep += "<a>";
    deepClose += "</a>";
  }
  std::string manyBindings;
  // Each prefix is different and each declaration is well formed, so their number in one tag is
  // the only fault.
  for (int i = 0; i < 70; ++i) {
    manyBindings += " xmlns:p" + std::to_string(i) + "='" + kDc + "'";
  }
  const Lines good = Value(0xb8, "before");
  Bytes utf16;
  utf16.Open("uuid");
  for (const uint8_t b : kXmpId) {
    utf16.U8(b);
  }
  // Each byte gets a zero byte before it, while the box header and identifier stay as they are.
  // The packet is therefore still found, but not even its first value can be read, so this case
  // expects nothing where the others expect "before". The cast keeps bytes from 0x80 up in range
  // where char is signed.
  for (const char c : Elements(before)) {
    utf16.U8(0).U8(static_cast<uint8_t>(c));
  }
  utf16.Close();
  Bytes twoPackets;
  // The fault ends only its own packet: "before" comes from the first and "after" from the second.
  twoPackets.Append(Uuid(Elements(before + "<xmp:CreatorTool>&bad;</xmp:CreatorTool>")))
      .Append(Uuid(Elements(after)));
  // Most of these expect only the value before the fault. CdataBetweenTheValuesIsText is the
  // contrast, since such a section is allowed there and reading continues to "after". In
  // CommentNeverClosed the space in "-- >" keeps the comment open, so it swallows the rest of the
  // packet.
  RunCases({
      {"UnknownEntityInText", faulty("<xmp:CreatorTool>a&nbsp;b</xmp:CreatorTool>"), good},
      {"UnknownEntityInAnAttribute", faulty("<ex:x xmlns:ex='http://e/' ex:a='&copy;'/>"), good},
      {"UnknownEntityOutsideTheValues", faulty("<ex:x xmlns:ex='http://e/'>&foo;</ex:x>"), good},
      {"EntityWithoutItsSemicolon", faulty("<xmp:CreatorTool>a &amp b</xmp:CreatorTool>"), good},
      {"CapitalHexMark", faulty("<xmp:CreatorTool>&#X41;</xmp:CreatorTool>"), good},
      {"ReferenceToNoCharacter", faulty("<xmp:CreatorTool>&#0;</xmp:CreatorTool>"), good},
      {"ReferenceToASurrogate", faulty("<xmp:CreatorTool>&#xD800;</xmp:CreatorTool>"), good},
      {"ReferenceBeyondUnicode", faulty("<xmp:CreatorTool>&#x110000;</xmp:CreatorTool>"), good},
      {"ReferenceWithoutDigits", faulty("<xmp:CreatorTool>&#;</xmp:CreatorTool>"), good},
      {"MismatchedEndTag", faulty("<xmp:CreatorTool>t</xmp:CreatorToo>"), good},
      {"EndTagOfTheParent", faulty("<xmp:CreatorTool><rdf:Alt></xmp:CreatorTool>"), good},
      {"UnclosedToTheEnd", Uuid(kPacketHead + DescriptionStart("") + before + "<ex:x xmlns:ex='http://e/'>"),
       good},
      {"ValueNeverClosed", Uuid(kPacketHead + DescriptionStart("") + before + "<tiff:Model>after"), good},
      {"DocumentTypeDeclaration", faulty("<!DOCTYPE x [<!ENTITY e 'v'>]>"), good},
      {"CdataBetweenTheValuesIsText", faulty("<![CDATA[x]]>"), Concat({good, Value(0xba, "after")})},
      {"AttributeWithoutQuotes", faulty("<ex:x xmlns:ex='http://e/' a=b/>"), good},
      {"AttributeWithoutEquals", faulty("<ex:x xmlns:ex='http://e/' a 'b'/>"), good},
      {"AttributesNotApart", faulty("<ex:x xmlns:ex='http://e/' a='1'b='2'/>"), good},
      {"LessThanInAnAttribute", faulty("<ex:x xmlns:ex='http://e/' a='1<2'/>"), good},
      {"EmptyName", faulty("< x/>"), good},
      {"SlashWithoutItsGreaterThan", faulty("<ex:x xmlns:ex='http://e/' /ex>"), good},
      {"CommentNeverClosed", faulty("<!-- -- >"), good},
      {"TooDeep", faulty(deep + deepClose), good},
      {"TooManyBindings", faulty("<ex:x" + manyBindings + "/>"), good},
      {"Utf16Packet", utf16, {}},
      {"TheNextPacketIsReadAfresh", twoPackets, Concat({good, Value(0xba, "after")})},
  });
}

// The properties a run emitted, each as its lines.
std::vector<Lines> Properties(const Lines& emitted) {
  // Each opening line starts a new group and the lines after it join that group. A line before the
  // first opening fails the test and is left out, because back() may not be called on an empty
  // vector.
  std::vector<Lines> properties;
  for (const std::string& line : emitted) {
    if (line.rfind("SOOpenTag a0010004", 0) == 0) {
      properties.emplace_back();
    }
    EXPECT_FALSE(properties.empty()) << line;
    if (!properties.empty()) {
      properties.back().push_back(line);
    }
  }
  return properties;
}

// Cut at every byte, by the box's size or by the end of the file, a packet gives the whole
// packet's first properties, each whole, more of them the later the cut, and all of them once
// nothing is cut.
TEST(XmpPacket, CutAnywhereGivesTheFirstValuesWhole) {
  // Six properties are expected: the make, the title, two creators, the rights and the tool. Cuts
  // fall inside a reference, a two-byte character, a CDATA section, a comment and lists whose
  // choice is still open. The literal is split before "f" because that letter would otherwise be
  // read as part of the hexadecimal escape.
  const std::string packet = Packet(Description(
      "tiff:Make='M&amp;k'",
      Prop("dc:title", Alt(LangLi("en", "e") + LangLi("x-default", "d\xC3\xA9" "f"))) +
          Prop("dc:creator", Seq(Li("A") + Li("<![CDATA[B]]>"))) +
          Prop("dc:rights", Alt(LangLi("de", "r"))) + Prop("xmp:CreatorTool", "t&#x41;<!--c-->z")));
  const std::vector<Lines> whole = Properties(RunBytes(Uuid(packet)).Emitted());
  ASSERT_EQ(whole.size(), 6u);
  for (const bool cutTheFile : {false, true}) {
    size_t given = 0;
    for (size_t cut = 0; cut <= packet.size(); ++cut) {
      SCOPED_TRACE(std::string(cutTheFile ? "file" : "box") + " cut at " + std::to_string(cut));
      // Here the box is sound and simply holds less of the packet. The complete packet appended
      // after it must still be read, which shows that an unfinished one leaves nothing behind.
      Bytes file = Uuid(packet.substr(0, cut));
      if (cutTheFile) {
        file = Uuid(packet);
        // The box goes on claiming its full size while the file ends early. For a packet of 1000
        // bytes and a cut at 990, the last 10 bytes of the file are removed.
        file.data.resize(file.size() - (packet.size() - cut));
      } else {
        file.Append(Uuid(Elements(Prop("tiff:Model", "next"))));
      }
      const FilterRun run = RunBytes(file);
      std::vector<Lines> properties = Properties(run.Emitted());
      if (!cutTheFile) {
        // Stops the test before back() and pop_back() are used on an empty list. The value of the
        // following packet is then taken off, so that only the cut packet's own properties are
        // compared.
        ASSERT_FALSE(properties.empty());
        EXPECT_EQ(properties.back(), Value(0xba, "next"));
        properties.pop_back();
      }
      // Has to stop the test and not merely report, because std::equal takes no end for its second
      // range and would read past the six whole properties.
      ASSERT_LE(properties.size(), whole.size());
      EXPECT_TRUE(std::equal(properties.begin(), properties.end(), whole.begin()));
      // A later cut may never give fewer properties than an earlier one. The count starts again
      // from zero for each way of cutting.
      EXPECT_GE(properties.size(), given);
      given = properties.size();
      EXPECT_TRUE(run.result.ended);
    }
    EXPECT_EQ(given, whole.size());
  }
}

// A padded packet is read to the end of its first element only; one that claims gigabytes, or
// never closes, costs reads and output in proportion to the bytes there are.
TEST(XmpPacket, ReadsAndOutputStayWithinTheBytesHeld) {
  const std::string packet = Elements(Prop("tiff:Make", "m"));
  {
    Bytes padded;
    padded.Open("uuid");
    for (const uint8_t b : kXmpId) {
      padded.U8(b);
    }
    // A megabyte of spaces follows the packet inside the box. The limit below leaves 8192 bytes
    // for reading ahead, far less than the padding.
    padded.Text(packet).Text(std::string(1 << 20, ' ')).Text("<?xpacket end='w'?>").Close();
    host::MemoryFile file(padded.data.data(), static_cast<int64_t>(padded.size()));
    EXPECT_EQ(RunBytes(padded.data, {}, &file).Emitted(), Value(0xb8, "m"));
    EXPECT_LT(file.bytesRead, packet.size() + 8192);
  }
  {
    Bytes claimed;
    // The header claims 2^40 bytes, though the file holds less than one packet. The limit on calls
    // fails if reading is driven by the claimed size and not by what the file delivers.
    claimed.ExtendedHeader(uint64_t{1} << 40, "uuid");
    for (const uint8_t b : kXmpId) {
      claimed.U8(b);
    }
    // The 40 bytes removed are the 20 of the last line with its line feed and 20 of the 64 spaces
    // before it. The elements are all still there, so the value is expected.
    claimed.Text(packet.substr(0, packet.size() - 40));
    host::MemoryFile file(claimed.data.data(), static_cast<int64_t>(claimed.size()));
    const FilterRun run = RunBytes(claimed.data, {}, &file);
    EXPECT_EQ(run.Emitted(), Value(0xb8, "m"));
    EXPECT_LT(file.TotalCalls(), 40u);
  }
  // Never closing, and a packet of many empty items: reads grow with the buffers the bytes
  // fill, output with the items.
  std::string items;
  // Each item takes 9 bytes, the shortest way to ask for one subject, which makes this the packet
  // with the most output for its size.
  for (int i = 0; i < 20000; ++i) {
    items += "<rdf:li/>";
  }
  for (const std::string& big : {Packet(Description("", "<ex:x xmlns:ex='http://e/'>" +
                                                         std::string(1 << 20, 'z'))),
                                 Elements(Prop("dc:subject", Bag(items)))}) {
    const Bytes bytes = Uuid(big);
    host::MemoryFile file(bytes.data.data(), static_cast<int64_t>(bytes.size()));
    const FilterRun run = RunBytes(bytes.data, {}, &file);
    // Allows four calls for every 2048 bytes and 64 more, so about 2100 for a megabyte. The next
    // limit leaves almost no room for reading bytes twice, and the last allows half a call to the
    // host for each byte, or about 4.5 for an item of 9 bytes.
    EXPECT_LE(file.TotalCalls(), 64 + 4 * bytes.size() / 2048);
    EXPECT_LE(file.bytesRead, bytes.size() + 4096);
    EXPECT_LE(run.recorder.calls.size(), 64 + bytes.size() / 2);
  }
}

// A host that delivers a byte a read gives what a plain one gives.
TEST(XmpPacket, ShortReadsGiveTheSameValues) {
  // The title has no default item, so "f" can be given only after the whole list has been seen,
  // here gathered over many reads.
  const Bytes bytes = Uuid(Elements(Prop("dc:title", Alt(LangLi("fr", "f") + LangLi("it", "i"))) +
                                    Prop("dc:subject", Bag(Li("a") + Li("b")))));
  host::MemoryFile shortReads(bytes.data.data(), static_cast<int64_t>(bytes.size()));
  // A read that returns less than was asked for must not be taken for the end of the file. The
  // limit of 16 calls a byte keeps the cost in proportion to the size.
  shortReads.readLimit = 1;
  const FilterRun run = RunBytes(bytes.data, {}, &shortReads);
  EXPECT_EQ(run.Emitted(), Values({{0xbb, "f"}, {0xcf, "a"}, {0xcf, "b"}}));
  EXPECT_LE(shortReads.TotalCalls(), 16 * bytes.size());
}

}  // namespace
}  // namespace kelmo::test
