#pragma once
// Finding the office engine (soffice) and the PDF print component (CUPS lp, in SumatraPDF's place).

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tesvane {

//! The LibreOffice engine found on this machine; searched anew on every use.
struct LibreOfficeInstall {
    std::filesystem::path soffice;      //!< exactly as found
    std::filesystem::path profile_dir;  //!< always data_dir() / "lo_profile"; not created here
};

//! What the page is told about LibreOffice: name "LibreOffice" and the path, or two empty texts.
struct EngineStatus {
    std::string name;
    std::string path;
    bool operator==(EngineStatus const&) const = default;
};

nlohmann::ordered_json to_json(EngineStatus const& status);

//! An environment variable as Unicode text; missing or not UTF-8 is absent.
using EnvLookup = std::function<std::optional<std::string>(std::string const& name)>;
EnvLookup system_env();

//! The places the soffice search looks at, so tests can point it at a temporary folder.
struct SofficeSearch {
    EnvLookup env = system_env();
    std::filesystem::path base_dir;                       //!< the application's base folder
    std::vector<std::filesystem::path> install_roots;     //!< each probed as root/program/soffice
    std::filesystem::path opt_dir;                        //!< entries named "libreoffice*" are probed too
    static SofficeSearch system();
};

//! The first hit of: TESVANE_SOFFICE, beside the executable, the system program folders, the
//! absolute folders of PATH.
std::optional<std::filesystem::path> find_soffice();
std::optional<std::filesystem::path> find_soffice(SofficeSearch const& search);

//! Linux has no registry: always absent.
std::optional<std::string> query_registry_default(std::string const& key);

//! find_soffice, with the profile in the data folder (created if missing).
std::optional<LibreOfficeInstall> locate_libreoffice();
std::optional<LibreOfficeInstall> locate_libreoffice(SofficeSearch const& search,
                                                     std::filesystem::path const& data_folder);

EngineStatus engine_status();
EngineStatus engine_status_of(std::optional<LibreOfficeInstall> const& install);

//! Name of the print component's program.
inline constexpr char const* k_print_component_name = "lp";

//! The executable's folder, the resource folder + "sumatra" and itself (when known), and in
//! development builds the source folder + "sumatra".
std::vector<std::filesystem::path> sumatra_search_dirs(std::optional<std::filesystem::path> const& resource_dir);

//! The print component: the configured path (a file, or a folder holding "lp") when the setting
//! is not blank, and nothing else then; otherwise "lp" in `dirs`, then in the absolute folders of PATH.
std::optional<std::filesystem::path> find_sumatra(std::string const& configured,
                                                  std::vector<std::filesystem::path> const& dirs);
std::optional<std::filesystem::path> find_sumatra(std::string const& configured,
                                                  std::vector<std::filesystem::path> const& dirs,
                                                  EnvLookup const& env);

}  // namespace tesvane
