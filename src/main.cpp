// Process entry: sets the application identity, then runs the start-up.

#include "lib/log.h"
#include "lib/startup.h"
#include "platform/temp_folder.h"

#ifdef TESVANE_WITH_HOST
#include "host/run.h"
#endif

// Hands the whole run to the host when TESVANE_WITH_HOST is defined; otherwise opens storage,
// starts logging, clears stale temporary folders and exits with 0.
int main(int argc, char** argv) {
#ifdef TESVANE_WITH_HOST
    return tesvane::host::run(argc, argv);
#else
    (void)argc;
    (void)argv;
    tesvane::AppState state = tesvane::start_storage_or_exit();
    // Comes before the folder cleanup, which logs how many folders it removed.
    tesvane::start_logging();
    tesvane::remove_stale_private_dirs();
    tesvane::log_info(tesvane::start_line(TESVANE_VERSION));
    return 0;
#endif
}
