// The debug-build check that GTK and WebKit are used only on the main loop's thread.

#include "host/gtk_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace tesvane::host {
namespace {

#ifndef NDEBUG
TEST(GtkThreadDeathTest, UseOffTheMainLoopsThreadStops) {
    GMainContext* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    assert_gtk_thread("on the owner");  // the thread that holds the main context passes
    EXPECT_DEATH(
        {
            std::thread other([] { assert_gtk_thread("create_window"); });
            other.join();
        },
        "create_window: GTK or WebKit used off the main loop's thread");
    g_main_context_release(context);
    // Not holding the context is the same as being another thread.
    EXPECT_DEATH(assert_gtk_thread("run_page_script"), "run_page_script: GTK or WebKit used off");
}
#endif

}  // namespace
}  // namespace tesvane::host
