// The display on a real X server with a window manager (on_virtual_screen.sh): it sleeps
// while nobody can see it (no ticks, no painting, the processor's analysis feed off) and
// shows the present when it comes back.

#include "EditorFixture.h"
#include "MessageLoop.h"
#include "ScreenPresence.h"
#include "ThreadReadings.h"
#include "XServerAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <iostream>
#include <numeric>
#include <unistd.h>

namespace
{
using namespace velunara::testing;
using I = VeluneSurfaceInspector;

/** A transparent layer over the surface that counts how often the surface's pixels are painted. */
struct PaintCounter : juce::Component
{
    int paints = 0;
    PaintCounter() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override { ++paints; }
};

/** Paints at once whatever a component's window was asked to paint: afterwards, a paint
    counter holds every paint asked for until now, with no waiting on the frame timer. */
void flushPainting (juce::Component& c)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);   // repaints asked for in messages
    if (auto* peer = c.getPeer())
        peer->performAnyPendingRepaintsNow();
}

/** Queues a tick's worth of a loud sine on the analysis feed, as the audio thread does. */
void feedLoudBlock (Velune& p)
{
    int s1, n1, s2, n2;
    p.analysisFifo.prepareToWrite (1600, s1, n1, s2, n2);
    for (int j = 0; j < n1 + n2; ++j)
        p.analysisBuffer[(size_t) (j < n1 ? s1 + j : s2 + j - n1)] = 0.8f * (float) std::sin (0.2 * j);
    p.analysisFifo.finishedWrite (n1 + n2);
    p.outputPeakLeft = 0.8f;
    p.outputPeakRight = 0.8f;
}

/** A host window on the X server with the editor in it, and a paint counter over the surface. */
struct ShownEditor : OpenEditor
{
    juce::Component window;
    PaintCounter counter;

    ShownEditor()
    {
        window.setBounds (40, 40, 800, 440);
        window.setOpaque (true);
        window.addAndMakeVisible (*editor);
        surface().addAndMakeVisible (counter);
        counter.setBounds (surface().getLocalBounds());
        window.addToDesktop (0);
        window.setVisible (true);
    }

    ~ShownEditor()
    {
        surface().removeChildComponent (&counter);
        if (editor->isOnDesktop())
            editor->removeFromDesktop();
    }

    /** The tick the timer would run now. */
    void tick() { I::timerTick (surface()); }

    /** A tick that sees the window; the X server maps windows in its own time. */
    void tickUntilAwake()
    {
        settle ([this] { tick(); return I::awake (surface()); });
    }
};

/** Another window of the process on the desktop, painted: the one the framework asks about the focus. */
struct OtherWindow : juce::Component
{
    OtherWindow()
    {
        setBounds (900, 40, 100, 100);
        addToDesktop (0);
        setVisible (true);
        flushPainting (*this);
    }
};

TEST (DisplayVisibility, SleepsWhileHiddenAndWakesOnTheCurrentState)
{
    ShownEditor shown;
    auto& s = shown.surface();
    auto& p = shown.processor;

    shown.tickUntilAwake();
    ASSERT_TRUE (I::awake (s)) << "a mapped window with the editor in it is seen";
    EXPECT_TRUE (p.analysisEnabled.load());
    EXPECT_TRUE (s.isTimerRunning());

    feedLoudBlock (p);
    shown.tick();
    EXPECT_EQ (p.analysisFifo.getNumReady(), 0) << "awake, the tick drains the feed";
    EXPECT_GT (I::meterLeft (s), 0.5f);
    flushPainting (shown.window);
    const int paintsWhileAwake = shown.counter.paints;
    EXPECT_GT (paintsWhileAwake, 0);

    struct Way { const char* name; std::function<void()> hide, show; };
    const Way ways[] = {
        { "editor hidden", [&] { shown.editor->setVisible (false); }, [&] { shown.editor->setVisible (true); } },
        { "window hidden", [&] { shown.window.setVisible (false); }, [&] { shown.window.setVisible (true); } },
        { "window minimised", [&] { shown.window.getPeer()->setMinimised (true); },
          [&] { shown.window.getPeer()->setMinimised (false); } },
        { "editor taken out of its window but kept",
          [&] { shown.window.removeChildComponent (shown.editor.get()); },
          [&] { shown.window.addAndMakeVisible (*shown.editor); } },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        setPlain (p.parameters, "freeze", 0.0f);
        feedLoudBlock (p);
        shown.tick();
        ASSERT_TRUE (I::awake (s));

        way.hide();
        ASSERT_TRUE (settle ([&] { shown.tick(); return ! I::awake (s); })) << "the window manager minimises in its own time";
        EXPECT_FALSE (p.analysisEnabled.load()) << "asleep, the processor publishes nothing";
        EXPECT_EQ (s.getTimerInterval(), 200) << "asleep, the timer only asks whether it is seen";
        EXPECT_EQ (I::meterLeft (s), 0.0f) << "nothing of the moment it left is kept for its return";
        EXPECT_EQ (I::activity (s), 0.0f);

        // Audio that played before the feed went off, and a freeze switched on meanwhile.
        feedLoudBlock (p);
        setPlain (p.parameters, "freeze", 1.0f);
        shown.tick();
        EXPECT_EQ (p.analysisFifo.getNumReady(), 1600) << "asleep, the tick reads nothing";

        way.show();
        ASSERT_TRUE (settle ([&] { return I::awake (s); })) << "shown again, it wakes by itself";
        ASSERT_TRUE (I::awake (s));
        EXPECT_TRUE (p.analysisEnabled.load());
        EXPECT_EQ (p.analysisFifo.getNumReady(), 0) << "what played before is not shown as the present";
        EXPECT_EQ (I::freezeBlend (s), 1.0f) << "the flower shows the freeze as it is now";

        // The first audio after waking sets the energies where the music is, not a climb towards it.
        feedLoudBlock (p);
        shown.tick();
        const auto& bands = I::spectrumBands (s);
        const float midMean = std::accumulate (bands.begin() + 15, bands.begin() + 42, 0.0f) / 27.0f;
        EXPECT_GT (midMean, 0.0f);
        EXPECT_FLOAT_EQ (I::midEnergy (s), midMean);
        EXPECT_GT (I::meterLeft (s), 0.5f);
    }
}

TEST (DisplayVisibility, AnEditorEmbeddedInAHiddenHostWindowSleepsAndPaintsNothing)
{
    // As a host embeds a plug-in: the editor's own native window inside the host's, which
    // the host hides and shows again without telling the editor.
    ShownEditor shown;
    auto& s = shown.surface();
    auto& p = shown.processor;
    shown.window.removeChildComponent (shown.editor.get());
    shown.editor->setVisible (true);
    shown.editor->addToDesktop (0, shown.window.getWindowHandle());

    shown.tickUntilAwake();
    ASSERT_TRUE (I::awake (s));

    shown.window.setVisible (false);
    ASSERT_TRUE (s.isShowing()) << "the framework alone cannot tell";
    ASSERT_TRUE (settle ([&] { shown.tick(); return ! I::awake (s); }));
    EXPECT_FALSE (p.analysisEnabled.load());
    EXPECT_EQ (s.getTimerInterval(), 200);

    flushPainting (*shown.editor);
    const int paintsBefore = shown.counter.paints;
    for (int i = 0; i < 10; ++i)
    {
        feedLoudBlock (p);
        shown.tick();
    }
    flushPainting (*shown.editor);
    EXPECT_EQ (shown.counter.paints, paintsBefore) << "asleep, the display asks for no painting";

    shown.window.setVisible (true);
    ASSERT_TRUE (settle ([&] { return I::awake (s); })) << "the host's window shown again wakes it, with or without a paint";
    EXPECT_TRUE (p.analysisEnabled.load());
}

TEST (DisplayVisibility, TheTooltipWindowLivesOnlyWhileThePointerRestsOverAControl)
{
    // While it exists, its timer and the desktop's pointer polling that it starts wake the
    // message thread eighteen times a second, for a pointer that may be anywhere.
    ShownEditor shown;
    auto& s = shown.surface();
    shown.tickUntilAwake();
    ASSERT_TRUE (I::awake (s));

    auto& tip = I::tooltipWindow (s);
    auto& decay = I::knobs (s)[1]->slider;
    enum class Move { enter, move, exit };
    // The events the surface hears, as listener of every control, when the pointer moves over one.
    auto pointer = [&] (Move move, juce::Component& over, juce::Point<int> onSurface)
    {
        const auto at = over.getLocalPoint (&s, onSurface).toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at, {}, juce::MouseInputSource::defaultPressure,
                                  juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                  juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                                  &over, &over, now, at, now, 0, false);
        I::pointer (s, e, move == Move::enter ? 0 : move == Move::move ? 1 : 2);
    };
    const auto onKnob = decay.getBoundsInParent().getCentre();
    const juce::Point<int> onFlower (309, 190), outside (900, 500);

    struct Step { Move move; juce::Component* over; juce::Point<int> at; bool window; const char* why; };
    const Step walk[] = {
        { Move::enter, &s, onFlower, false, "over the flower, which has no tip" },
        { Move::move, &s, onFlower, false, "still over the flower" },
        { Move::enter, &decay, onKnob, true, "over a knob with a tip" },
        { Move::exit, &decay, onFlower, true, "leaving the knob for the surface stays on the surface" },
        { Move::move, &s, onFlower, false, "over the flower, with no tip showing" },
        { Move::move, &decay, onKnob, true, "back over the knob" },
        { Move::exit, &s, outside, false, "the pointer has left the editor" },
    };
    for (const auto& step : walk)
    {
        pointer (step.move, *step.over, step.at);
        EXPECT_EQ (tip.has_value(), step.window) << step.why;
        if (tip.has_value())
        {
            EXPECT_EQ (tip->getParentComponent(), &s);
        }
    }

    // A tip that shows is the framework's to hide.
    pointer (Move::enter, decay, onKnob);
    ASSERT_TRUE (tip.has_value());
    tip->displayTip (decay.localPointToGlobal (decay.getLocalBounds().getCentre()), decay.getTooltip());
    ASSERT_TRUE (tip->isVisible());
    pointer (Move::move, s, onFlower);
    EXPECT_TRUE (tip.has_value()) << "the tip still shows";

    pointer (Move::enter, decay, onKnob);
    ASSERT_TRUE (tip.has_value());
    shown.window.setVisible (false);
    ASSERT_TRUE (settle ([&] { shown.tick(); return ! I::awake (s); }));
    EXPECT_FALSE (tip.has_value()) << "asleep, there is nobody to show a tip to";
    pointer (Move::enter, decay, onKnob);
    EXPECT_FALSE (tip.has_value()) << "nor while it sleeps";
}

/** How often this thread (the message thread) has slept and been woken since it started. */
long wakeUpsOfThisThread() { return velunara::threads::wakeUps ((int) ::gettid()); }

} // namespace

// The framework's Linux run loop (in juce::detail from JUCE 8).
#if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
#else
namespace juce
#endif
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
/** The message thread's wake-ups a second while it runs the framework's blocking loop (which
    sleeps in poll until a message or an X event arrives) for two seconds. The loop the tests
    use elsewhere, runDispatchLoopUntil, sleeps 1 ms at a time and so would count itself. */
double wakeUpsPerSecond()
{
    const long before = wakeUpsOfThisThread();
    const auto end = juce::Time::getMillisecondCounter() + 2000;
    while (juce::Time::getMillisecondCounter() < end)
       #if JUCE_MAJOR_VERSION >= 8
        juce::detail::dispatchNextMessageOnSystemQueue (false);
       #else
        juce::dispatchNextMessageOnSystemQueue (false);
       #endif
    return (double) (wakeUpsOfThisThread() - before) / 2.0;
}

TEST (DisplayVisibility, TheWindowsFrameTimerRestsWithNothingToPaintAndWhileMinimised)
{
    // The framework's frame timer runs at the screen's rate (100 Hz on this server) for every
    // window, with or without anything to paint: 125 and 113 wake-ups a second measured
    // without the fix that rests it. Resting, the display's own tick and the framework's
    // other timers remain (34 shown with the flower still, Visual: Off and no audio; 30
    // minimised).
    ShownEditor shown;
    auto& s = shown.surface();
    I::visualBox (s).setSelectedId (4, juce::sendNotificationSync);
    shown.tickUntilAwake();
    ASSERT_TRUE (I::awake (s));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);   // the first paints

    const double shownRate = wakeUpsPerSecond();
    std::cout << "shown, nothing to paint: " << shownRate << " wake-ups a second\n";
    EXPECT_LT (shownRate, 65.0);

    shown.window.getPeer()->setMinimised (true);
    ASSERT_TRUE (settle ([&] { return ! I::awake (s); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    const double minimisedRate = wakeUpsPerSecond();
    std::cout << "minimised: " << minimisedRate << " wake-ups a second\n";
    EXPECT_LT (minimisedRate, 65.0);
}

TEST (DisplayVisibility, AnOpaqueWindowIsNotClearedBeforeItIsPainted)
{
    // An opaque component paints every pixel of the region it is asked for, so the window
    // leaves its image as the last frame left it instead of clearing the region first (one
    // pass less over the pixels, every frame of the animation). Seen from outside: a region
    // the opaque component chooses not to paint over keeps the last frame's pixels.
    struct Opaque : juce::Component
    {
        bool paintRed = true;
        Opaque() { setOpaque (true); }
        void paint (juce::Graphics& g) override
        {
            if (paintRed)
                g.fillAll (juce::Colours::red);
            g.setColour (juce::Colours::lime);
            g.fillRect (0, 0, 10, 10);
        }
    };
    Opaque window;
    window.setBounds (60, 60, 200, 120);
    window.addToDesktop (0);
    window.setVisible (true);
    auto* handle = window.getWindowHandle();
    ASSERT_TRUE (settle ([&] { return velunara::isOnScreen (window); })) << "the window manager maps it in its own time";
    ASSERT_TRUE (settle ([&] { flushPainting (window); return velunara::testing::windowPixel (handle, 100, 60) == 0xff0000; }))
        << "the first frame never reached the window";

    window.paintRed = false;
    window.repaint();
    flushPainting (window);
    EXPECT_EQ (velunara::testing::windowPixel (handle, 5, 5), 0x00ff00u) << "the second frame was painted";
    EXPECT_EQ (velunara::testing::windowPixel (handle, 100, 60), 0xff0000u) << "the region was cleared before it was painted";
}

TEST (DisplayVisibility, AHostWindowDestroyedUnderTheEditorIsNotAnError)
{
    // A host closing its plug-in window may destroy it, and the editor's window inside it,
    // before it deletes the editor. Asked about such a window, the X server answers with an
    // error, and in a host the host's error handler hears it: GDK's ends the host. Here a
    // counting handler stands in for the host's (installed once the framework has its own
    // connection to the X server, so nothing replaces it).
    {
        ShownEditor shown;
        auto& s = shown.surface();
        shown.window.removeChildComponent (shown.editor.get());
        shown.editor->setVisible (true);
        shown.editor->addToDesktop (0, shown.window.getWindowHandle());
        shown.tickUntilAwake();
        ASSERT_TRUE (I::awake (s));

        OtherWindow other;
        velunara::testing::countXErrors();

        auto* editorWindow = shown.editor->getWindowHandle();
        velunara::testing::destroyNativeWindow (shown.window.getWindowHandle());
        EXPECT_FALSE (velunara::isOnScreen (s)) << "a window that is gone is seen by nobody";
        EXPECT_EQ (velunara::testing::takeXErrors(), 0) << "the display's question reached the host's error handler";
        EXPECT_FALSE (velunara::testing::frameworkSaysParentOf (other.getWindowHandle(), editorWindow));
        EXPECT_EQ (velunara::testing::takeXErrors(), 0) << "the framework's focus question reached the host's error handler";
    }
    // Tearing down windows the X server no longer has is the framework's business.
    velunara::testing::takeXErrors();
    velunara::testing::stopCountingXErrors();
}

TEST (DisplayVisibility, LeavesTheHostsXErrorHandlerAlone)
{
    // The X error handler is one for the whole process. A host's GUI thread runs beside the
    // framework's message thread (in an LV2 host always) and installs its handler when it
    // likes; its errors must reach it, and what it installs must stay, while the display asks
    // the X server whether it is seen and the framework asks about the focus.
    ShownEditor shown;
    auto& s = shown.surface();
    shown.tickUntilAwake();
    ASSERT_TRUE (I::awake (s));
    OtherWindow other;

    startHostGuiThread();
    const auto until = juce::Time::getMillisecondCounter() + 2000;
    int questions = 0;
    while (juce::Time::getMillisecondCounter() < until)
    {
        EXPECT_TRUE (velunara::isOnScreen (s));
        velunara::testing::frameworkSaysParentOf (other.getWindowHandle(), shown.editor->getWindowHandle());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);   // the display's own polling
        ++questions;
    }
    const auto host = stopHostGuiThread();
    std::cout << questions << " questions asked beside " << host.errorsProvoked << " host errors\n";

    // The framework asks whether the X server can attach shared memory through XCB too, once,
    // at the process's first image (before the host's thread here starts). Its answer stands:
    // on a local server, the windows' pixels are shared memory segments the process maps.
    std::ifstream maps ("/proc/self/maps");
    const std::string mapped { std::istreambuf_iterator<char> (maps), {} };
    EXPECT_NE (mapped.find ("SYSV"), std::string::npos) << "the windows' images are not in shared memory";

    ASSERT_GT (host.errorsProvoked, 100) << "the host's thread did not get to work";
    EXPECT_EQ (host.errorsHeard, host.errorsProvoked) << "a host error went to a handler not the host's";
    EXPECT_EQ (host.handlerReplacedUnderIt, 0) << "the plug-in put back a handler over the host's";
}
} // namespace
