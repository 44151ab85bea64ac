#pragma once
// Which outside program prints a batch: the PDF print component (lp) or LibreOffice.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "lib/result.h"
#include "lo/engine.h"

namespace tesvane {

struct PrintEngine {
    struct SumatraPdf {
        std::filesystem::path path;  //!< the print component as found
    };
    struct LibreOffice {
        LibreOfficeInstall install;
    };
    std::variant<SumatraPdf, LibreOffice> component;
};

//! A batch is in PDF mode when its first path has no extension or ".pdf" in any ASCII case.
bool is_pdf_mode_path(std::string const& first_path);

//! The searches the choice uses; tests hand in their own.
struct EngineFinders {
    std::function<std::optional<std::filesystem::path>(std::string const& configured)> find_sumatra;
    std::function<std::optional<LibreOfficeInstall>()> locate_libreoffice;
};

//! The real searches, with the folders sumatra_search_dirs derives from the resource folder.
EngineFinders system_engine_finders(std::optional<std::filesystem::path> const& resource_dir);

//! PDF mode: the print component, a refusal when a configured one is missing, else LibreOffice.
//! Word mode: LibreOffice only.
Result<PrintEngine> choose_print_engine(std::string const& sumatra_setting, bool pdf_mode, EngineFinders const& finders);
Result<PrintEngine> choose_print_engine(std::optional<std::filesystem::path> const& resource_dir,
                                        std::string const& sumatra_setting, bool pdf_mode);

}  // namespace tesvane
