/*
 * Queues a heap copy of each job as a one-shot GLib source, whose destroy callback frees it.
 */
#include "shell/main_thread.h"

#include <glib.h>

namespace olvane::shell {

namespace {

gboolean run_once(gpointer data) {
    auto* job = static_cast<std::function<void()>*>(data);
    (*job)();
    return G_SOURCE_REMOVE;
}

void destroy_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> job) {
    // At this priority the job runs before GTK's pending redraws; the usual idle priority would
    // put it after them.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(job)), destroy_job);
}

void post_to_main_after(unsigned ms, std::function<void()> job) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_once, new std::function<void()>(std::move(job)), destroy_job);
}

}  // namespace olvane::shell
