// The built Velunara.vst3 loaded as a DAW loads it: identity, parameter names, buses, a restored
// state as a host hands it over, and its sound against the processor linked directly. What
// every format must do alike (values, state, presets, allocation) is checked once for all in
// tests/formats.

#include "PluginHost.h"
#include "ProcessorFixture.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <public.sdk/source/common/memorystream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <thread>

namespace
{
using namespace velunara;
using namespace velunara::testing;

const juce::File moduleBundle { VELUNARA_VST3_PATH };

std::unique_ptr<juce::AudioPluginInstance> loadModule (double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto plugin = PluginHost::load (moduleBundle, rate, block, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

/** The module as a host opens it itself: dlopen, ModuleEntry and the factory, closed in reverse. */
struct OpenedModule
{
    void* handle = nullptr;
    bool (*exit)() = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;

    OpenedModule()
    {
        const auto binary = moduleBundle.getChildFile ("Contents/x86_64-linux/Velunara.so");
        handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            ADD_FAILURE() << ::dlerror();
            return;
        }
        auto entry = reinterpret_cast<bool (*) (void*)> (::dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*)()> (::dlsym (handle, "GetPluginFactory"));
        exit = reinterpret_cast<bool (*)()> (::dlsym (handle, "ModuleExit"));
        if (entry == nullptr || getFactory == nullptr || exit == nullptr || ! entry (handle))
        {
            ADD_FAILURE() << "the module lacks an entry point or its ModuleEntry failed";
            exit = nullptr;
            return;
        }
        factory = getFactory();
    }

    ~OpenedModule()
    {
        if (factory != nullptr)
            factory->release();
        if (exit != nullptr)
            exit();
        if (handle != nullptr)
            ::dlclose (handle);
    }
};

TEST (Vst3Host, FactoryAnnouncesTheIdentity)
{
    OpenedModule module;
    auto* factory = module.factory;
    ASSERT_NE (factory, nullptr);
    Steinberg::PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Tessory");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);

    Steinberg::IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), Steinberg::kResultOk);

    auto word = [] (const Steinberg::TUID id, int w)
    {
        // Off Windows the SDK stores each of the four words of a class ID big-endian.
        const auto* b = reinterpret_cast<const uint8_t*> (id) + 4 * w;
        return (uint32_t) b[0] << 24 | (uint32_t) b[1] << 16 | (uint32_t) b[2] << 8 | b[3];
    };

    struct Expected { const char* category; uint32_t word2; };
    const Expected classes[] = { { "Audio Module Class", 0x9182FAEB }, { "Component Controller Class", 0x1234ABCD } };
    // JUCE 8 announces a third class after these, its "Plugin Compatibility Class", through
    // which a host learns which older-format plug-ins a module replaces (here none).
   #if JUCE_MAJOR_VERSION >= 8
    ASSERT_EQ (factory2->countClasses(), 3);
    Steinberg::PClassInfo2 compatibility;
    ASSERT_EQ (factory2->getClassInfo2 (2, &compatibility), Steinberg::kResultOk);
    EXPECT_STREQ (compatibility.category, "Plugin Compatibility Class");
   #else
    ASSERT_EQ (factory2->countClasses(), 2);
   #endif
    for (int i = 0; i < 2; ++i)
    {
        Steinberg::PClassInfo2 c;
        ASSERT_EQ (factory2->getClassInfo2 (i, &c), Steinberg::kResultOk);
        EXPECT_STREQ (c.category, classes[i].category);
        EXPECT_STREQ (c.name, "Velunara");
        EXPECT_STREQ (c.vendor, "Tessory");
        EXPECT_STREQ (c.version, "1.0.0");
        EXPECT_STREQ (c.subCategories, "Fx");
        EXPECT_EQ (c.classFlags, 0u);
        EXPECT_EQ (c.cardinality, Steinberg::PClassInfo::kManyInstances);
        EXPECT_STREQ (c.sdkVersion, kVstVersionString) << "the SDK the framework carries";
        EXPECT_EQ (word (c.cid, 0), 0xABCDEF01u);
        EXPECT_EQ (word (c.cid, 1), classes[i].word2);
        EXPECT_EQ (word (c.cid, 2), 0x54737279u);   // "Tsry"
        EXPECT_EQ (word (c.cid, 3), 0x566c6e72u);   // "Vlnr"
    }

    factory2->release();
}

/** One component and its controller, created, initialised and connected as a host does, with
    the controller's Decay found by its title. */
struct ConnectedPair
{
    OpenedModule module;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::FUnknownPtr<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
    Steinberg::Vst::ParamID decay = Steinberg::Vst::kNoParamId;

    ConnectedPair()
    {
        using namespace Steinberg;
        PClassInfo audioClass;
        TUID controllerClass;
        if (module.factory == nullptr || module.factory->getClassInfo (0, &audioClass) != kResultOk
            || module.factory->createInstance (audioClass.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component)) != kResultOk
            || component->initialize (nullptr) != kResultOk
            || component->getControllerClassId (controllerClass) != kResultOk
            || module.factory->createInstance (controllerClass, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)) != kResultOk
            || controller->initialize (nullptr) != kResultOk)
        {
            ADD_FAILURE() << "the module's component and controller could not be made";
            return;
        }
        componentPoint = FUnknownPtr<Vst::IConnectionPoint> (component);
        controllerPoint = FUnknownPtr<Vst::IConnectionPoint> (controller);
        if (! componentPoint || ! controllerPoint)
        {
            ADD_FAILURE() << "the component or the controller is no connection point";
            return;
        }
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == kResultOk && std::u16string (info.title) == u"Decay (s)")
                decay = info.id;
        }
    }

    ~ConnectedPair()
    {
        if (componentPoint && controllerPoint)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    bool ready() const { return decay != Steinberg::Vst::kNoParamId; }

    /** Decay in seconds as the controller holds it, from 0 to 1 over the parameter's range. */
    static double normalisedDecay (double seconds)
    {
        const auto& range = parameterTable[param::decay];
        return (seconds - range.minimum) / (range.maximum - range.minimum);
    }

    /** The component's state, taken with Decay set to a value in seconds. */
    void stateWithDecay (Steinberg::MemoryStream& state, double seconds)
    {
        controller->setParamNormalized (decay, normalisedDecay (seconds));
        ASSERT_EQ (component->getState (&state), Steinberg::kResultOk);
        state.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    }

    /** What a host does to restore a state: the component's first, then the controller's. */
    Steinberg::tresult restore (Steinberg::IBStream& state)
    {
        state.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
        if (component->setState (&state) != Steinberg::kResultOk)
            return Steinberg::kResultFalse;
        state.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
        return controller->setComponentState (&state);
    }
};

TEST (Vst3Host, TheControllerTakesARestoredComponentStateAndSaysSo)
{
    // A host restores a preset as the component's state, then hands the same bytes to the
    // controller. Ardour takes the controller's values as the preset's only when that call
    // succeeds; otherwise it learns them from the plug-in's later restartComponent, after it
    // has marked the preset clean, and shows the preset as edited.
    ConnectedPair pair;
    ASSERT_TRUE (pair.ready());

    // A state saved with decay at 12 s, restored over the default 3 s.
    Steinberg::MemoryStream state;
    pair.stateWithDecay (state, 12.0);
    pair.controller->setParamNormalized (pair.decay, ConnectedPair::normalisedDecay (3.0));

    EXPECT_EQ (pair.restore (state), Steinberg::kResultOk) << "a host would not take the restored values";
    EXPECT_NEAR (pair.controller->getParamNormalized (pair.decay), ConnectedPair::normalisedDecay (12.0), 1e-6);
}

/** A host that answers every restartComponent by reading the component's state and setting it
    again on the component and the controller, as Qtractor does, counting the restarts. */
class StateEchoingHost final : public Steinberg::Vst::IComponentHandler
{
public:
    explicit StateEchoingHost (ConnectedPair& pairIn) : pair (pairIn) {}

    int restarts() const { return restartCount.load(); }

    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32) override
    {
        ++restartCount;
        Steinberg::MemoryStream state;
        if (pair.component->getState (&state) == Steinberg::kResultOk)
            pair.restore (state);
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::FUnknown::iid)
            || Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::Vst::IComponentHandler::iid))
        {
            *object = this;
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    // Lives on the test's stack, longer than the controller holds it.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    ConnectedPair& pair;
    std::atomic<int> restartCount { 0 };
};

TEST (Vst3Host, AHostThatSetsTheStateItReadsOnEveryRestartIsToldOnceOfAChangedState)
{
    // A state that changes values is announced once; the host's echo of it, which changes
    // nothing, is not announced again. Announced again, the two would call each other for as
    // long as the plug-in is loaded, and Qtractor froze when the plug-in's window opened. The
    // module's own message thread delivers the restarts, so the counts are read after it has
    // had time to deliver hundreds.
    ConnectedPair pair;
    ASSERT_TRUE (pair.ready());
    StateEchoingHost host (pair);
    ASSERT_EQ (pair.controller->setComponentHandler (&host), Steinberg::kResultOk);
    const auto restartsAfterAWhile = [&host]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        return host.restarts();
    };

    Steinberg::MemoryStream unchanged;
    pair.stateWithDecay (unchanged, 3.0);
    EXPECT_EQ (pair.restore (unchanged), Steinberg::kResultOk);
    EXPECT_EQ (restartsAfterAWhile(), 0) << "a state that changed nothing was announced";

    Steinberg::MemoryStream saved;
    pair.stateWithDecay (saved, 12.0);
    pair.controller->setParamNormalized (pair.decay, ConnectedPair::normalisedDecay (3.0));
    EXPECT_EQ (pair.restore (saved), Steinberg::kResultOk);
    EXPECT_EQ (restartsAfterAWhile(), 1) << "a changed state should be announced once, and its echo never";
    EXPECT_EQ (restartsAfterAWhile(), 1) << "the host and the plug-in are still calling each other";
    EXPECT_NEAR (pair.controller->getParamNormalized (pair.decay), ConnectedPair::normalisedDecay (12.0), 1e-6);

    pair.controller->setComponentHandler (nullptr);
}

TEST (Vst3Host, DescriptionParametersAndBuses)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, moduleBundle.getFullPathName());
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Velunara");
    EXPECT_EQ (found[0]->manufacturerName, "Tessory");
    EXPECT_EQ (found[0]->version, "1.0.0");
    EXPECT_FALSE (found[0]->isInstrument);

    auto plugin = loadModule();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Velunara");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 22.0, 0.01);

    // Our fifteen (their order and defaults: tests/formats), named with their units, then the
    // wrapper's own bypass.
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), 16);
    for (const auto& expected : parameterTable)
    {
        auto* p = PluginHost::findParameter (*plugin, expected.id);
        ASSERT_NE (p, nullptr) << expected.id;
        EXPECT_EQ (p->getName (100), juce::String (parameterName (expected)));
        EXPECT_TRUE (p->isAutomatable());
    }
    EXPECT_EQ (params[15]->getName (100), "Bypass");

    // A host asks about layouts while the plug-in is inactive.
    plugin->releaseResources();
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    for (const Case& c : { Case { Set::stereo(), Set::stereo(), true }, Case { Set::mono(), Set::stereo(), false },
                          Case { Set::stereo(), Set::mono(), false }, Case { Set::create5point1(), Set::create5point1(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Vst3Host, OutputEqualsTheProcessorLinkedDirectly)
{
    auto plugin = loadModule (44100.0, 256);
    ASSERT_NE (plugin, nullptr);

    Velune direct;
    direct.prepareToPlay (44100.0, 256);
    setEveryParameterAwayFromItsDefault (direct.parameters);
    setPlain (direct.parameters, "freeze", 0.0f);
    for (size_t i = 0; i < parameterTable.size(); ++i)
        PluginHost::setPlainValue (*plugin, parameterTable[i].id, currentValues (direct.parameters)[i]);

    juce::MidiBuffer midi;
    auto source = noiseBuffer (2, 44100, 17);
    for (int start = 0; start < source.getNumSamples(); start += 256)
    {
        // The last block is shorter: a second of audio is not a whole number of blocks.
        const int n = std::min (256, source.getNumSamples() - start);
        juce::AudioBuffer<float> hosted (2, n), linked (2, n);
        for (int c = 0; c < 2; ++c)
        {
            hosted.copyFrom (c, 0, source, c, start, n);
            linked.copyFrom (c, 0, source, c, start, n);
        }
        plugin->processBlock (hosted, midi);
        direct.processBlock (linked, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (hosted.getSample (c, i), linked.getSample (c, i)) << "block at " << start << ", sample " << i;
    }
}
} // namespace
