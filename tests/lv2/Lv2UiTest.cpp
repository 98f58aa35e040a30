// The LV2 plug-in's window as a host embeds it (on a virtual X server): the size a host
// imposes through the UI's resize interface, taken in any shape inside the editor's limits
// and refused outside them, with the nearest size inside them asked for instead.

#include "Lv2TestHost.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
using namespace velunara::lv2test;

/** The host's side of one embedded UI: its parent window, and what the UI asked of it. */
struct EmbeddingHost
{
    EmbeddingHost()
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 900, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);
    }

    ~EmbeddingHost()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, parent);
        XCloseDisplay (display);
    }

    /** The size of the UI's window as the X server has it. */
    std::pair<int, int> widgetSize (LV2UI_Widget widget) const
    {
        XSync (display, False);
        ::Window root;
        int x, y;
        unsigned width = 0, height = 0, border, depth;
        XGetGeometry (display, (::Window) (uintptr_t) widget, &root, &x, &y, &width, &height, &border, &depth);
        return { (int) width, (int) height };
    }

    Display* display = nullptr;
    ::Window parent = 0;
    std::vector<std::pair<int, int>> requests;
    LV2UI_Resize resize { this, [] (LV2UI_Feature_Handle h, int width, int height)
                          {
                              static_cast<EmbeddingHost*> (h)->requests.emplace_back (width, height);
                              return 0;
                          } };
};

TEST (Lv2Ui, ASizeOutsideTheLimitsIsRefusedAndTheEditorsSizeAskedFor)
{
    EmbeddingHost host;
    ASSERT_NE (host.display, nullptr) << "no X server (run under on_virtual_screen.sh)";
    Instance plugin;
    ASSERT_TRUE (plugin.loaded());
    plugin.activate();

    // The UI lives in the plug-in's own library, found through the bundle as a host finds it.
    const LilvNode* library = lilv_plugin_get_library_uri (bundle().plugin);
    char* path = lilv_file_uri_parse (lilv_node_as_uri (library), nullptr);
    void* module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    lilv_free (path);
    ASSERT_NE (module, nullptr) << dlerror();
    const auto getDescriptor = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (module, "lv2ui_descriptor"));
    ASSERT_NE (getDescriptor, nullptr);
    const LV2UI_Descriptor* descriptor = getDescriptor (0);
    ASSERT_NE (descriptor, nullptr);

    const LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, plugin.handle() };
    const LV2_Feature parent { LV2_UI__parent, (void*) (uintptr_t) host.parent };
    const LV2_Feature resize { LV2_UI__resize, &host.resize };
    const LV2_Feature map { LV2_URID__map, plugin.uridMap() };
    const LV2_Feature* features[] { &instanceAccess, &parent, &resize, &map, nullptr };

    LV2UI_Widget widget = nullptr;
    const auto write = [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {};
    LV2UI_Handle ui = descriptor->instantiate (descriptor, pluginUri, VELUNARA_LV2_PATH, write, nullptr, &widget, features);
    ASSERT_NE (ui, nullptr);
    const auto* uiResize = static_cast<const LV2UI_Resize*> (descriptor->extension_data (LV2_UI__resize));
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_TRUE (uiResize != nullptr && idle != nullptr);
    const auto runIdle = [&] { for (int i = 0; i < 20; ++i) idle->idle (ui); };

    runIdle();
    ASSERT_FALSE (host.requests.empty());
    EXPECT_EQ (host.requests.back(), std::make_pair (800, 440)) << "the size it opens at";
    EXPECT_EQ (host.widgetSize (widget), std::make_pair (800, 440));

    // A host that gives a size outside the limits is told so and asked for the nearest size
    // inside them, after its call; the window fills what the host gave meanwhile (a host may
    // keep its size), and takes the asked-for size when the host gives it.
    struct Case { int width, height; bool taken; std::pair<int, int> asked; };
    const Case cases[] {
        { 1000, 600, true, {} },          // another shape inside the limits: the face fits inside
        { 640, 880, true, {} },
        { 100, 50, false, { 640, 352 } },  // below the minimum
        { 3000, 2000, false, { 1600, 880 } },
        { 1200, 200, false, { 1200, 352 } },  // one side outside: that side brought to its limit
        { 1600, 880, true, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
        host.requests.clear();
        const int status = uiResize->ui_resize (ui, c.width, c.height);
        EXPECT_EQ (status == 0, c.taken);
        EXPECT_TRUE (host.requests.empty()) << "asked from inside the host's own call";
        runIdle();
        EXPECT_EQ (host.widgetSize (widget), std::make_pair (c.width, c.height)) << "the window fills what the host gives";
        if (c.taken)
        {
            EXPECT_TRUE (host.requests.empty());
            continue;
        }
        EXPECT_EQ (host.requests, (std::vector<std::pair<int, int>> { c.asked }));
        EXPECT_EQ (uiResize->ui_resize (ui, c.asked.first, c.asked.second), 0) << "the size it asked for";
        runIdle();
        EXPECT_EQ (host.widgetSize (widget), c.asked);
    }

    descriptor->cleanup (ui);
    dlclose (module);
}
} // namespace
