// The bridge script the host places into every page, and the hash the asset table records for it.

#include "host/page_script.h"

#include <gtest/gtest.h>

#include "config/asset_table.h"
#include "config/csp_hash.h"

namespace tesvane::host {
namespace {

TEST(PageBridgeScript, TheAssetTablesGlobalHashIsThatOfTheInjectedScript) {
    std::string_view script = page_bridge_script();
    ASSERT_TRUE(script.starts_with("// window.__TESVANE__")) << script.substr(0, 40);
    EXPECT_NE(script.find("Object.defineProperty(window, \"__TESVANE__\""), std::string_view::npos);
    EXPECT_EQ(script.find('\0'), std::string_view::npos);

    AssetTable const table = embedded_asset_table();
    ASSERT_EQ(table.global_script_hashes().size(), 1u);
    std::string const hash(table.global_script_hashes()[0]);
    EXPECT_EQ(hash, csp_script_hash(script));
    EXPECT_EQ(hash.size(), std::string("'sha256-'").size() + 44);
    // Every page gets it: the page hashes are the global one.
    EXPECT_EQ(table.csp_hashes("/index.html"), std::vector<std::string_view>{table.global_script_hashes()[0]});
}

}  // namespace
}  // namespace tesvane::host
