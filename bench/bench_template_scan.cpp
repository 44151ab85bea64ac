// The scan of a template whose .fodt is in the cache: what choosing a template costs once it was
// converted. The first scan converts through a stand-in soffice that writes a ready .fodt; the
// rounds after it are timed.
//   bench_template_scan TEMPLATE_KB ROUNDS WORKDIR

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "generation/template_scan.h"
#include "notice_fodt.h"

using namespace tesvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The stream closes on return, so the text has been flushed before the next step reads or runs the
// file.
void write(fs::path const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_template_scan TEMPLATE_KB ROUNDS WORKDIR\n");
        return 2;
    }
    size_t template_kb = std::strtoul(argv[1], nullptr, 10);
    // At least one round is needed, because the median and the fastest time index into the list;
    // strtoul also gives 0 for text that is no number.
    size_t rounds = std::max<size_t>(1, std::strtoul(argv[2], nullptr, 10));
    fs::path dir = argv[3];
    // Wipes WORKDIR with everything in it, so a cache left by an earlier run cannot spare the
    // first scan its conversion.
    fs::remove_all(dir);
    fs::create_directories(dir);
    write(dir / "ready.fodt", notice_fodt(template_kb));
    write(dir / "通知.docx", std::string(template_kb * 1024 / 3, 'x'));
    fs::path soffice = dir / "soffice";
    // The script takes the value after --outdir as the target folder and the last argument as the
    // input, then copies the ready file there under the input's stem: 通知.docx becomes 通知.fodt. The
    // input's content is never read.
    write(soffice, "#!/bin/sh\nwhile [ $# -gt 0 ]; do case \"$1\" in --outdir) shift; out=\"$1\";; esac; last=\"$1\"; shift; done\n"
                   "base=$(basename \"$last\"); cp '" + (dir / "ready.fodt").string() + "' \"$out/${base%.*}.fodt\"\n");
    fs::permissions(soffice, fs::perms::owner_all);

    TemplateScanEnv env;
    env.locate = [&] { return LibreOfficeInstall{soffice, dir / "lo_profile"}; };
    env.cache_dir = [&] { return dir / "template_cache"; };
    std::string const path = (dir / "通知.docx").string();
    auto first = scan_template(path, env);
    // The notice holds 姓名, 学号 and 成绩, the last split by a span, so a count of 3 also shows that
    // the split placeholder was joined.
    if (!first.ok() || first->vars.size() != 3) {
        std::fprintf(stderr, "%s\n", first.ok() ? "the scan found the wrong variables" : first.error().message.c_str());
        return 1;
    }
    std::vector<double> micros;
    for (size_t i = 0; i < rounds; ++i) {
        auto started = Clock::now();
        auto scan = scan_template(path, env);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        if (!scan.ok()) {
            std::fprintf(stderr, "%s\n", scan.error().message.c_str());
            return 1;
        }
    }
    std::sort(micros.begin(), micros.end());
    // With 5 rounds the median is index 2; with 4 it is also index 2, the upper of the middle
    // pair.
    fmt::print("scan of a cached {} KB template: median {:.0f} µs, fastest {:.0f} µs ({} rounds)\n",
               fs::file_size(dir / "ready.fodt") / 1024, micros[micros.size() / 2], micros.front(), rounds);
    return 0;
}
