#pragma once
// The converted template the generation benchmarks fill and scan.

#include <fmt/format.h>

#include <cstddef>
#include <string>

//! As a converted one-page notice looks: mostly styles (about `template_kb` KB), a few
//! placeholders, one split by formatting.
inline std::string notice_fodt(size_t template_kb) {
    std::string styles;
    for (int i = 0; styles.size() < template_kb * 1024; ++i)
        styles += fmt::format(R"(<style:style style:name="P{}" style:family="paragraph"><style:text-properties fo:font-size="12pt"/></style:style>)", i);
    std::string body;
    for (int i = 0; i < 20; ++i) body += "<text:p>姓名：{$姓名}，学号：{$学号}。这是通知的正文，说明考试的安排和注意事项。</text:p>";
    body += "<text:p>成绩：{$成<text:span>绩</text:span>} 分</text:p>";
    return R"(<?xml version="1.0" encoding="UTF-8"?><office:document><office:styles>)" + styles +
           "</office:styles><office:body><office:text>" + body + "</office:text></office:body></office:document>";
}
