#include "commands/generation_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "commands/args.h"
#include "commands/blocking_pool.h"
#include "commands/reply.h"
#include "generation/excel_data.h"
#include "generation/load_excel.h"

namespace tesvane {

namespace {

//! Writes "1" into the pause marker, creating it or replacing its content.
Status write_stop_marker(std::filesystem::path const& marker) {
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return make_error(os_error_text(errno));
    ssize_t written = ::write(fd, "1", 1);
    int write_error = errno;
    int close_result = ::close(fd);
    if (written != 1) return make_error(os_error_text(written < 0 ? write_error : EIO));
    if (close_result != 0) return make_error(os_error_text(errno));
    return {};
}

}  // namespace

CommandReply load_excel(CommandEnv const&, nlohmann::json const& args) {
    CommandArgs reader("load_excel", args);
    auto path = reader.string("path");
    if (!path) return path.take_error();
    auto header_row = reader.i32("headerRow");
    if (!header_row) return header_row.take_error();
    auto want_vars = reader.strings("wantVars");
    if (!want_vars) return want_vars.take_error();
    auto loaded = run_blocking([&] { return tesvane::load_excel(*path, *header_row, *want_vars); });
    if (!loaded) return loaded.take_error();
    auto data = std::move(loaded).value();
    if (!data) return data.take_error();
    return to_json(data.value());
}

CommandReply pause_generate(CommandEnv const& env, nlohmann::json const&) {
    // The flag comes first: a running job pauses even when the marker cannot be written.
    env.state.gen_pause->exchange(true);
    TRY_STATUS(write_stop_marker(env.state.stop_marker));
    return null_reply();
}

}  // namespace tesvane
