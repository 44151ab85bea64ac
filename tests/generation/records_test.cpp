/*
 * Pins down the texts that go in and out of a generation job: the JSON request it reads and the
 * JSON events it sends. Request tests run a text through the strict parser and then the request
 * reader, and compare either the fields or the full refusal message. The later tests cover the
 * rounded percentage, the key order of the event records and the sending of progress through a
 * sink that may throw.
 */
#include "generation/generate_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "generation/rolling_world.h"
#include "lib/json_read.h"

namespace tesvane {
namespace {

using nlohmann::json;

constexpr char const* k_minimal = R"({"template":"/t/a.docx","outputDir":"/out","rows":[["张三","90"]],"varMap":[]})";

// Joins the two steps of reading a request. An error of the parser and one of the reader come back
// in the same way, so a refusal case need not say which step refuses.
Result<GenerateRequest> read_text(std::string const& text) {
    auto value = json_read::parse_strict(text);
    if (!value) return value.take_error();
    return read_generate_request(value.value());
}

TEST(GenerateRequestTest, MissingOptionalKeysTakeTheirDefaultsAndUnknownKeysAreIgnored) {
    // The empty second row is kept as a row, and headerRow, a key the request does not know, does
    // no harm.
    auto request = read_text(R"({"template":"/t/a.docx","outputDir":"/out","rows":[["张三","90"],[]],"varMap":[],"headerRow":3})");
    ASSERT_TRUE(request.ok()) << request.error().message;
    EXPECT_EQ(request->templatePath, "/t/a.docx");
    EXPECT_EQ(request->outputDir, "/out");
    EXPECT_EQ(request->rows, (std::vector<std::vector<std::string>>{{"张三", "90"}, {}}));
    EXPECT_TRUE(request->varMap.empty());
    EXPECT_EQ(request->outputFormat, "pdf");
    EXPECT_EQ(request->concurrency, 5u);
    EXPECT_TRUE(request->overwrite);
    EXPECT_EQ(request->nameColumn, 0);
    EXPECT_TRUE(request->seqs.empty());
}

TEST(GenerateRequestTest, ReadsEveryKeyOfAFullRequest) {
    // A varMap entry may be an object or an array in the order name, tokens, columnIndex. Values
    // are taken as they come: the repeated token stays twice, 1000 for concurrency is not capped
    // and "Word" is not turned into another spelling.
    auto request = read_text(R"({"template":"t","outputDir":"o","rows":[["a"]],
        "varMap":[{"name":"姓名","tokens":["{$姓名}"],"columnIndex":-3},["分数",["{$分数}","{$分数}"],1]],
        "concurrency":1000,"overwrite":false,"nameColumn":-3,"outputFormat":"Word","seqs":[7]})");
    ASSERT_TRUE(request.ok()) << request.error().message;
    ASSERT_EQ(request->varMap.size(), 2u);
    EXPECT_EQ(request->varMap[0].name, "姓名");
    EXPECT_EQ(request->varMap[0].tokens, std::vector<std::string>{"{$姓名}"});
    EXPECT_EQ(request->varMap[0].columnIndex, -3);
    EXPECT_EQ(request->varMap[1].name, "分数");
    EXPECT_EQ(request->varMap[1].tokens.size(), 2u);
    EXPECT_EQ(request->varMap[1].columnIndex, 1);
    EXPECT_EQ(request->concurrency, 1000u);
    EXPECT_FALSE(request->overwrite);
    EXPECT_EQ(request->nameColumn, -3);
    EXPECT_EQ(request->outputFormat, "Word");
    EXPECT_EQ(request->seqs, std::vector<std::uint64_t>{7});
}

TEST(GenerateRequestTest, TheArrayFormTakesTheValuesInKeyOrder) {
    // The first four values have to be there; the rest fall back to the same defaults as missing
    // keys.
    auto short_form = read_text(R"(["t","o",[["a"]],[]])");
    ASSERT_TRUE(short_form.ok()) << short_form.error().message;
    EXPECT_EQ(short_form->concurrency, 5u);
    EXPECT_EQ(short_form->outputFormat, "pdf");

    // Nine values in order: template, outputDir, rows, varMap, concurrency, overwrite, nameColumn,
    // outputFormat, seqs. Changing that order would change what an array request means. The 0 for
    // concurrency passes unchanged.
    auto full = read_text(R"(["t","o",[["a"]],[],0,false,2,"docx",[3]])");
    ASSERT_TRUE(full.ok()) << full.error().message;
    EXPECT_EQ(full->concurrency, 0u);
    EXPECT_FALSE(full->overwrite);
    EXPECT_EQ(full->nameColumn, 2);
    EXPECT_EQ(full->outputFormat, "docx");
    EXPECT_EQ(full->seqs, std::vector<std::uint64_t>{3});
}

struct Refusal {
    std::string request;
    std::string message;
};

class GenerateRequestRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(GenerateRequestRefusalTest, RefusesWithTheFrameworkText) {
    auto request = read_text(GetParam().request);
    ASSERT_FALSE(request.ok());
    EXPECT_EQ(request.error().message, GetParam().message);
}

// Covers missing and repeated keys, wrong types, numbers out of range and arrays of the wrong
// length. 2147483648 is one more than an i32 holds. Too short an array names the struct and its
// length, as with 3 of 9 values, whereas one too long, such as 10, asks for fewer elements.
INSTANTIATE_TEST_SUITE_P(
    Requests, GenerateRequestRefusalTest,
    ::testing::Values(
        Refusal{R"({"template":"t","outputDir":"o","rows":[]})", "missing field `varMap`"},
        Refusal{R"({"outputDir":"o","rows":[],"varMap":[]})", "missing field `template`"},
        Refusal{R"({"template":"t","outputDir":"o","rows":[],"varMap":[],"concurrency":-1})",
                "invalid value: integer `-1`, expected u64"},
        Refusal{R"({"template":"t","outputDir":"o","rows":[],"varMap":[],"concurrency":2.5})",
                "invalid type: floating point `2.5`, expected u64"},
        Refusal{R"({"template":"t","outputDir":"o","rows":[],"varMap":[],"nameColumn":2147483648})",
                "invalid value: integer `2147483648`, expected i32"},
        Refusal{R"({"template":"t","outputDir":"o","rows":[],"varMap":[],"overwrite":"yes"})",
                "invalid type: string \"yes\", expected a boolean"},
        Refusal{R"({"template":"t","outputDir":"o","rows":[],"varMap":[],"seqs":[1,-2]})",
                "invalid value: integer `-2`, expected u64"},
        Refusal{R"({"template":"t","outputDir":"o","rows":[["a",1]],"varMap":[]})",
                "invalid type: integer `1`, expected a string"},
        Refusal{R"({"template":"t","outputDir":"o","rows":["a"],"varMap":[]})",
                "invalid type: string \"a\", expected a sequence"},
        Refusal{R"({"template":null,"outputDir":"o","rows":[],"varMap":[]})", "invalid type: null, expected a string"},
        Refusal{R"({"template":"t","outputDir":"o","rows":[],"varMap":[{"name":"a","columnIndex":0}]})",
                "missing field `tokens`"},
        Refusal{R"({"template":"t","outputDir":"o","rows":[],"varMap":[["a",["{$a}"]]]})",
                "invalid length 2, expected struct VarMappingInput with 3 elements"},
        Refusal{R"({"template":"t","outputDir":"o","rows":[],"varMap":[["a",["{$a}"],0,1]]})",
                "invalid length 4, expected fewer elements in array"},
        Refusal{R"({"template":"t","outputDir":"o","rows":[],"varMap":["a"]})",
                "invalid type: string \"a\", expected struct VarMappingInput"},
        Refusal{R"(["t","o",[]])", "invalid length 3, expected struct GenerateRequest with 9 elements"},
        Refusal{R"(["t","o",[],[],5,true,0,"pdf",[],"extra"])", "invalid length 10, expected fewer elements in array"},
        Refusal{R"("t")", "invalid type: string \"t\", expected struct GenerateRequest"},
        Refusal{R"({"template":"a","outputDir":"o","rows":[],"varMap":[],"template":"b"})", "duplicate field `template`"},
        Refusal{R"({"template":"a","outputDir":"o","rows":[],"varMap":[{"name":"x","tokens":[],"name":"y","columnIndex":0}]})",
                "duplicate field `name`"}));

// Keys are compared within one object: here name appears at the top, inside a and in both elements
// of b, and all four are accepted. The unfinished text at the end must still be refused.
TEST(ParseStrictTest, TheSameKeyInDifferentObjectsIsNoDuplicate) {
    auto value = json_read::parse_strict(R"({"a":{"name":1},"b":[{"name":2},{"name":3}],"name":4})");
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ(value.value()["b"][1]["name"], 3);
    EXPECT_FALSE(json_read::parse_strict("{\"a\":").ok());
}

TEST(OverallProgressTest, OneDecimalWithHalvesAwayFromZero) {
    // 1 of 16 is 6.25 percent, an exact half in binary too, and must go up to 6.3, where rounding
    // to even would give 6.2. A total of 0 counts as 100 percent, so it must not end in a division
    // by zero.
    struct Case {
        std::uint64_t current, total;
        double percent;
    } cases[] = {{1, 16, 6.3}, {1, 3, 33.3}, {2, 3, 66.7}, {16, 16, 100.0}, {0, 0, 100.0}, {0, 5, 0.0}, {1, 8, 12.5}};
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.current << "/" << c.total);
        EXPECT_DOUBLE_EQ(overall_progress(c.current, c.total), c.percent);
    }
}

TEST(GenerateEventsTest, RecordsKeepTheirKeyOrderAndANullPath) {
    // One failure is all that is counted, so current is 1 although the row is 7, and 1 of 16 gives
    // 6.3. The comparison is made on the dumped text because that also fixes the order of the
    // keys.
    GenerateCounters counters{.processed = 0, .failed = 1, .skipped = 0};
    auto failed = make_progress(7, row_status::failed, std::nullopt, "写入中间文件失败：写入失败：/w/007.fodt", counters, 16);
    EXPECT_EQ(to_json(failed).dump(),
              R"({"seq":7,"status":"failed","outputPath":null,"message":"写入中间文件失败：写入失败：/w/007.fodt","current":1,"total":16,"overallProgress":6.3})");

    GenerateDone done{.processed = 2, .failed = 1, .skipped = 3, .total = 6, .cancelled = true, .outputDir = "/out", .message = ""};
    EXPECT_EQ(to_json(done).dump(),
              R"({"processed":2,"failed":1,"skipped":3,"total":6,"cancelled":true,"outputDir":"/out","message":""})");
}

// Counts before it throws, so a test can tell a send that failed from one that was never tried.
class ThrowingSink : public EventSink {
public:
    int calls = 0;
    void emit(std::string const&, nlohmann::ordered_json const&) override {
        ++calls;
        throw std::runtime_error("window gone");
    }
};

TEST(GenerateEventsTest, ReportProgressSendsPrintProgressAndDropsAFailedSend) {
    testing::RecordingSink sink;
    GenerateCounters counters{.processed = 1};
    report_progress(sink, make_progress(3, row_status::done, "/out/003.pdf", "已生成", counters, 2));
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, "print-progress");
    EXPECT_EQ(sink.events[0].second["outputPath"], "/out/003.pdf");
    EXPECT_EQ(sink.events[0].second["overallProgress"], 50.0);

    // An exception that got out of report_progress would end the test here; it has to be dropped
    // after a single try.
    ThrowingSink broken;
    report_progress(broken, make_progress(3, row_status::done, "/out/003.pdf", "已生成", counters, 2));
    EXPECT_EQ(broken.calls, 1);
}

}  // namespace
}  // namespace tesvane
