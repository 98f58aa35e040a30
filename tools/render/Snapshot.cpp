#include "Snapshot.h"

#include "AudioFiles.h"
#include "Velune.h"
#include "VeluneSurface.h"

namespace velunara
{
namespace
{
juce::Button* findButton (juce::Component& root, const juce::String& text)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = findButton (*child, text))
            return found;
    }
    return nullptr;
}
} // namespace

void writeEditorSnapshot (const std::filesystem::path& png, const ParameterValues& values, const SnapshotOptions& options)
{
    StereoAudio audio;
    if (! options.feed.empty())
        audio = readAudioFile (options.feed);

    Velune processor;
    processor.prepareToPlay (options.feed.empty() ? 48000.0 : audio.sampleRate, 512);
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        auto* p = processor.parameters.getParameter (juce::String (parameterTable[i].id.data(), parameterTable[i].id.size()));
        p->setValueNotifyingHost (p->convertTo0to1 (values[i]));
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    if (options.width > 0)
        editor->setSize (options.width, options.height);
    else
        editor->setSize (juce::roundToInt (800.0f * options.scale), juce::roundToInt (440.0f * options.scale));

    if (options.guide)
        if (auto* info = findButton (*editor, "i"))
            info->onClick();

    // An editor that is never on screen sleeps: the display is ticked here, by hand, with
    // the processor's analysis feed switched on as a display on screen would.
    auto* display = dynamic_cast<VeluneSurface*> (editor->getChildComponent (0));
    if (display == nullptr)
        throw ToolError ("the editor has no display");
    const int tickHz = display->getTimerInterval() > 0 ? 1000 / display->getTimerInterval() : 30;
    display->stopTimer();

    if (options.feed.empty())
    {
        // A few display ticks: the preset chooser and the animation catch up with the parameters.
        for (int i = 0; i < 5; ++i)
            display->advanceAnimation();
    }
    else
    {
        // Play the audio and tick the display at its own rate in audio time, not wall-clock time.
        processor.analysisEnabled = true;

        const double samplesPerTick = audio.sampleRate / tickHz;
        double untilTick = samplesPerTick;
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < audio.numFrames(); start += 256)
        {
            const int n = (int) std::min<size_t> (256, audio.numFrames() - start);
            block.setSize (2, n, false, false, true);
            block.copyFrom (0, 0, audio.left.data() + start, n);
            block.copyFrom (1, 0, audio.right.data() + start, n);
            processor.processBlock (block, midi);
            untilTick -= n;
            if (untilTick <= 0.0)
            {
                display->advanceAnimation();
                untilTick += samplesPerTick;
            }
        }
    }

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    juce::MemoryOutputStream encoded;
    if (! juce::PNGImageFormat().writeImageToStream (image, encoded))
        throw ToolError ("cannot encode the picture for '" + png.string() + "'");
    writeFileAtomically (png, encoded.getData(), encoded.getDataSize());
}
} // namespace velunara
