/* Whether the web view paints on the CPU. WebKit paints through GL by default;
 * on a machine without a GPU that GL is Mesa's software renderer, which paints
 * a frame several times slower than WebKit's own CPU painting (a dialog's
 * first frame over a dimmed window: about 100 ms against 35 on two busy
 * cores). So when no GPU is found, WebKit is told to paint on the CPU, before
 * its first web process starts (the setting is read from the environment).
 *
 * Plain C, so the benchmarks' bare windows make the same choice and stay a
 * fair floor. */
#pragma once
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <stdlib.h>
#include <string.h>

#define OLVANE_CPU_PAINTING_ENV "WEBKIT_SKIA_ENABLE_CPU_RENDERING"

/* 1 when the machine has no GPU: EGL lists its devices and every one is a
 * software renderer (or there is none). 0 when a GPU is listed, or when EGL
 * cannot list devices, so nothing is known and WebKit keeps its default. */
static inline int olvane_gpu_missing(void) {
    const char *client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client || !strstr(client, "EGL_EXT_device_enumeration") || !strstr(client, "EGL_EXT_device_query")) return 0;
    PFNEGLQUERYDEVICESEXTPROC query_devices = (PFNEGLQUERYDEVICESEXTPROC)eglGetProcAddress("eglQueryDevicesEXT");
    PFNEGLQUERYDEVICESTRINGEXTPROC query_string =
        (PFNEGLQUERYDEVICESTRINGEXTPROC)eglGetProcAddress("eglQueryDeviceStringEXT");
    if (!query_devices || !query_string) return 0;
    EGLDeviceEXT devices[32];
    EGLint count = 0;
    if (!query_devices(32, devices, &count)) return 0;
    for (EGLint i = 0; i < count; i++) {
        const char *extensions = query_string(devices[i], EGL_EXTENSIONS);
        if (!extensions || !strstr(extensions, "EGL_MESA_device_software")) return 0;
    }
    return 1;
}

/* Sets WebKit to paint on the CPU when the machine has no GPU, unless the
 * environment already says how it paints. Returns 1 when it was set. */
static inline int olvane_choose_cpu_painting(void) {
    if (getenv(OLVANE_CPU_PAINTING_ENV)) return 0;
    if (!olvane_gpu_missing()) return 0;
    setenv(OLVANE_CPU_PAINTING_ENV, "1", 0);
    return 1;
}
