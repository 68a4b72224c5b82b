// Prints the title and the creation date of each file given.
#include <kelmo/kelmo.h>

#include <ctime>
#include <iomanip>
#include <iostream>

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const kelmo::Document document = kelmo::Read(argv[i]);
    // A failed read goes to the error stream and the loop carries on, so one bad file costs the
    // others nothing, yet the exit status stays 1.
    if (!document) {
      std::cerr << argv[i] << ": " << document.message << '\n';
      status = 1;
      continue;
    }
    const kelmo::Property* title = document.Find("title");
    std::cout << argv[i] << ": " << (title != nullptr ? title->text : "(no title)");
    for (const kelmo::Property& property : document.properties) {
      // Takes the first date property that holds a time; the break keeps a later one from printing
      // too.
      if (property.type == kelmo::PropertyType::kDate && property.date.time) {
        const std::time_t time = std::chrono::system_clock::to_time_t(*property.date.time);
        std::cout << ", created " << std::put_time(std::gmtime(&time), "%Y-%m-%d %H:%M:%S UTC");
        break;
      }
    }
    std::cout << '\n';
  }
  return status;
}
