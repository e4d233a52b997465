// One conversion with a chosen number of threads, as Korvane makes it, for bench/run until the
// program itself takes -j. Writes in code page 932, with the templates of the given folder.
//
//   kvn_convert <template-folder> <threads> <source> <output>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/conversion.h"
#include "core/runtime_encoding.h"
#include "core/templates.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: kvn_convert <template-folder> <threads> <source> <output>\n");
    return 2;
  }
  kvn::SelectRuntimeEncoding(kvn::RuntimeEncoding::CodePage932);
  kvn::TemplateSet templates;
  const std::string folder = argv[1];
  kvn::LoadTemplate((folder + "/header.html").c_str(), templates.header);
  kvn::LoadTemplate((folder + "/footer.html").c_str(), templates.footer);
  kvn::LoadTemplate((folder + "/pageheader.html").c_str(), templates.pageHeader);
  kvn::LoadTemplate((folder + "/pagefooter.html").c_str(), templates.pageFooter);
  const auto threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const kvn::ConversionResult result = kvn::ConvertFile(templates, argv[3], argv[4], threads);
  return result == kvn::ConversionResult::Converted ? 0 : 1;
}
