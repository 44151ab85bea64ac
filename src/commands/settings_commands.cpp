#include "commands/settings_commands.h"

#include <fmt/format.h>

#include <filesystem>

#include "commands/args.h"
#include "commands/reply.h"
#include "lib/settings_store.h"
#include "lib/unicode_text.h"

namespace tesvane {

namespace {

// The pointer is borrowed from env and must not be kept beyond the command.
Result<DialogService*> dialogs_of(CommandEnv const& env) {
    if (!env.dialogs) return make_error("the file dialog facility is not available");
    return env.dialogs.get();
}

Result<ShellService*> shell_of(CommandEnv const& env) {
    if (!env.shell) return make_error("the shell facility is not available");
    return env.shell.get();
}

CommandReply pick_one_file(CommandEnv const& env, std::string const& title, FileFilter const& filter) {
    auto dialogs = dialogs_of(env);
    if (!dialogs) return dialogs.take_error();
    // When the dialog yields no path, path_text makes the reply null, so the page can tell that
    // from an error.
    return path_text((*dialogs)->pick_file(title, {filter}));
}

CommandReply shell_result(Status status) {
    if (!status) return status.take_error();
    return null_reply();
}

bool is_web_address(std::string const& text) { return text.starts_with("http://") || text.starts_with("https://"); }

//! While a print run goes, its resume row is the one it stores as chunks are accepted; the page's
//! record holds the row it read before the run and would set it back.
Status keep_stored_resume_row(sqlite3* db, AppSettings& settings) {
    auto stored = read_settings(db);
    if (!stored) return stored.take_error();
    settings.printResumeSeq = stored->printResumeSeq;
    settings.printResumeKey = stored->printResumeKey;
    return {};
}

}  // namespace

CommandReply get_settings(CommandEnv const& env, nlohmann::json const&) {
    // The guard lives to the end of the function, so the read happens entirely under the lock.
    auto guard = env.state.settings_db->lock();
    if (!guard) return guard.take_error();
    // A read that fails rejects: the page saves whole records, and one made from defaults would
    // overwrite the stored settings.
    auto read = read_settings(guard.value()->db);
    if (!read) return read.take_error();
    AppSettings settings = std::move(read).value();
    // Only the answer gets the default folder; the stored value stays as the page last sent it.
    if (is_blank(settings.outputDir)) settings.outputDir = repair_utf8(env.state.default_output_dir.string());
    return settings_to_json(settings);
}

CommandReply save_settings(CommandEnv const& env, nlohmann::json const& args) {
    auto settings = CommandArgs("save_settings", args).take("settings", settings_from_json);
    if (!settings) return settings.take_error();
    auto guard = env.state.settings_db->lock();
    if (!guard) return guard.take_error();
    if (env.state.printing->load()) TRY_STATUS(keep_stored_resume_row(guard.value()->db, settings.value()));
    TRY_STATUS(store_settings(*guard.value(), settings.value()));
    return null_reply();
}

CommandReply pick_excel_file(CommandEnv const& env, nlohmann::json const&) {
    return pick_one_file(env, "选择数据源表格", {"表格文件", {"xlsx", "xls", "xlsm", "xlsb", "ods", "csv"}});
}

CommandReply pick_template_file(CommandEnv const& env, nlohmann::json const&) {
    return pick_one_file(env, "选择模板文件", {"模板文件", {"doc", "docx", "docm", "odt", "rtf", "wps"}});
}

CommandReply pick_output_dir(CommandEnv const& env, nlohmann::json const&) {
    auto dialogs = dialogs_of(env);
    if (!dialogs) return dialogs.take_error();
    return path_text((*dialogs)->pick_folder("选择 PDF 输出目录"));
}

CommandReply reveal_in_explorer(CommandEnv const& env, nlohmann::json const& args) {
    auto path = CommandArgs("reveal_in_explorer", args).string("path");
    if (!path) return path.take_error();
    // Probed before the shell is fetched, so a missing path is reported as such even on a host
    // without a shell service.
    PathKind kind = probe_path(*path);
    if (kind == PathKind::Missing) return make_error(fmt::format("路径不存在：{}", *path));
    auto shell = shell_of(env);
    if (!shell) return shell.take_error();
    // A folder opens itself; a file opens its folder with the file selected.
    if (kind == PathKind::Folder) return shell_result((*shell)->open_uri(file_uri(*path)));
    return shell_result((*shell)->reveal(*path));
}

CommandReply open_path(CommandEnv const& env, nlohmann::json const& args) {
    auto path = CommandArgs("open_path", args).string("path");
    if (!path) return path.take_error();
    std::string target;
    if (is_web_address(*path)) {
        // Passed on unchanged, since file_uri would encode the "%" of existing escapes a second
        // time.
        target = *path;
    } else {
        // Anything else must be an existing file or folder; other schemes never reach the opener.
        if (probe_path(*path) == PathKind::Missing) return make_error(fmt::format("文件不存在：{}", *path));
        target = file_uri(*path);
    }
    auto shell = shell_of(env);
    if (!shell) return shell.take_error();
    return shell_result((*shell)->open_uri(target));
}

std::string file_uri(std::string const& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // A relative path is resolved against the working directory; if that fails, the text is
    // encoded as it was given.
    std::string text = ec ? path : absolute.string();
    std::string uri = "file://";
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            uri += static_cast<char>(c);
        } else {
            uri += fmt::format("%{:02X}", c);
        }
    }
    return uri;
}

}  // namespace tesvane
