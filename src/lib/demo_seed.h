#pragma once
// First-run seeding of the demo spreadsheet and template into the settings.

#include <filesystem>
#include <optional>

#include "lib/app_state.h"

namespace tesvane {

inline constexpr char const* k_demo_spreadsheet = "模拟成绩单.xlsx";
inline constexpr char const* k_demo_template = "通知单模板.docx";

//! The "demo" folder of the resource folder, else of the development folder; absent when neither is a folder.
std::optional<std::filesystem::path> find_demo_dir(std::optional<std::filesystem::path> const& resource_dir,
                                                   std::optional<std::filesystem::path> const& development_dir);

//! Seeds excel_path and template_path when blank and marks demo_seeded, once per database;
//! holds the settings lock throughout. Every failure is logged or dropped, never returned.
void seed_demo_data(AppState const& state, std::optional<std::filesystem::path> const& resource_dir,
                    std::optional<std::filesystem::path> const& development_dir);

//! The development folder fixed into development builds; absent in distribution builds.
std::optional<std::filesystem::path> development_dir();

}  // namespace tesvane
