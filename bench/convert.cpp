// Conversions with a chosen number of threads, as Korvane makes them, for bench/run until the
// program itself takes -j. Writes in code page 932, with the templates of the given folder.
//
//   kvn_convert <template-folder> <threads> <source> <output>
//       one source, decoded and rendered on that many threads
//   kvn_convert <template-folder> <threads> -o <folder> <source>...
//       a batch: the sources side by side, each on one thread, <folder>/<name>.html each
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/conversion.h"
#include "core/path_parts.h"
#include "core/templates.h"
#include "core/worker_pool.h"

int main(int argc, char** argv) {
  if (argc < 5 || (std::string(argv[3]) == "-o" && argc < 6)) {
    std::fprintf(stderr,
                 "usage: kvn_convert <template-folder> <threads> <source> <output>\n"
                 "       kvn_convert <template-folder> <threads> -o <folder> <source>...\n");
    return 2;
  }
  kvn::TemplateSet templates;
  const std::string folder = argv[1];
  kvn::LoadTemplate((folder + "/header.html").c_str(), templates.header);
  kvn::LoadTemplate((folder + "/footer.html").c_str(), templates.footer);
  kvn::LoadTemplate((folder + "/pageheader.html").c_str(), templates.pageHeader);
  kvn::LoadTemplate((folder + "/pagefooter.html").c_str(), templates.pageFooter);
  kvn::LoadTemplate((folder + "/chunkheader.html").c_str(), templates.chunkHeader);
  kvn::LoadTemplate((folder + "/chunkfooter.html").c_str(), templates.chunkFooter);
  const auto threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  // As the program converts: to code page 932.
  const kvn::ConversionOptions options{.encoding = kvn::OutputEncoding::CodePage932,
                                       .threads = threads};
  if (std::string(argv[3]) != "-o") {
    const kvn::ConversionResult result = kvn::ConvertFile(templates, argv[3], argv[4], options);
    return result == kvn::ConversionResult::Converted ? 0 : 1;
  }

  const std::string outputs = argv[4];
  std::vector<const char*> sources(argv + 5, argv + argc);
  // The caller's thread is one of the batch's.
  kvn::WorkerPool pool(std::max(1u, threads) - 1);
  std::vector<kvn::ConversionResult> results(sources.size());
  pool.ParallelFor(sources.size(), [&](size_t index) {
    const std::string output =
        outputs + "/" + std::string(kvn::FileNameStem(sources[index])) + ".html";
    results[index] = kvn::ConvertFile(templates, sources[index], output.c_str(),
                                      {.encoding = options.encoding, .threads = 1});
  });
  int status = 0;
  for (size_t index = 0; index < sources.size(); ++index) {
    if (results[index] != kvn::ConversionResult::Converted) {
      std::fprintf(stderr, "%s: not converted (%d)\n", sources[index],
                   static_cast<int>(results[index]));
      status = 1;
    }
  }
  return status;
}
