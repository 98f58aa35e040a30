// Writes the factory presets as the hosts' own preset files, at build time, from the one
// preset table the editor uses:
//   velunara-preset-files lv2 BUNDLE         presets.ttl in the LV2 bundle, linked from its manifest
//   velunara-preset-files vst3 MODULE DIR    DIR/<Name>.vstpreset, with the state the built module writes
//
// Both carry what choosing the preset in the editor sets: the twelve preset values and
// freeze off, never dry and wet. LV2 presets are port values; a VST3 preset is a component
// state, here the module's own with its dry and wet entries taken out, which the processor
// reads as "leave these as they are".

#include "FactoryPresets.h"
#include "ParameterTable.h"
#include "PluginHost.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <dlfcn.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace velunara;

constexpr const char* pluginUri = "https://tessory.audio/plugins/velunara";

/** "Dark Matter" → "dark-matter". */
std::string slug (std::string_view name)
{
    std::string s;
    for (const char c : name)
        s += c == ' ' ? '-' : (char) std::tolower ((unsigned char) c);
    return s;
}

/** The shortest text that reads back as the same float, always with a decimal point (a Turtle decimal, not an integer). */
std::string decimal (float value)
{
    char text[32];
    const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
    std::string s (text, end);
    if (s.find_first_of (".e") == std::string::npos)
        s += ".0";
    return s;
}

/** Every port value a preset sets, by symbol: the twelve, and freeze off. */
std::vector<std::pair<std::string_view, float>> presetPortValues (const FactoryPreset& preset)
{
    std::vector<std::pair<std::string_view, float>> values;
    for (size_t i = 0; i < presetParameterIds.size(); ++i)
        values.emplace_back (presetParameterIds[i], preset.values[i]);
    values.emplace_back ("freeze", 0.0f);
    return values;
}

std::string presetUri (const FactoryPreset& preset)
{
    return std::string (pluginUri) + "/presets/" + slug (preset.name);
}

bool writeFile (const juce::File& file, const void* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    if (! file.replaceWithData (data, size))
    {
        std::cerr << "velunara-preset-files: cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    return true;
}

int writeLv2 (const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    if (! manifest.existsAsFile())
    {
        std::cerr << "velunara-preset-files: " << manifest.getFullPathName() << " does not exist\n";
        return 1;
    }

    std::ostringstream presets;
    presets << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
               "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

    std::ostringstream links;
    links << "\n# The factory presets (velunara-preset-files).\n";

    for (const auto& preset : factoryPresets)
    {
        presets << "\n<" << presetUri (preset) << ">\n"
                   "\ta pset:Preset ;\n"
                   "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                   "\trdfs:label \"" << preset.name << "\" ;\n"
                   "\trdfs:comment \"" << preset.description << "\" ;\n"
                   "\tlv2:port ";
        bool first = true;
        for (const auto& [symbol, value] : presetPortValues (preset))
        {
            presets << (first ? "" : " , ") << "[\n\t\tlv2:symbol \"" << symbol << "\" ;\n\t\tpset:value " << decimal (value) << "\n\t]";
            first = false;
        }
        presets << " .\n";

        links << "\n<" << presetUri (preset) << ">\n"
                 "\ta pset:Preset ;\n"
                 "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                 "\trdfs:label \"" << preset.name << "\" ;\n"
                 "\trdfs:seeAlso <presets.ttl> .\n";
    }

    const auto text = presets.str();
    if (! writeFile (bundle.getChildFile ("presets.ttl"), text.data(), text.size()))
        return 1;

    // The framework writes the manifest anew on every link; linked once per writing.
    auto manifestText = manifest.loadFileAsString().toStdString();
    const auto marker = manifestText.find ("\n# The factory presets (velunara-preset-files).\n");
    if (marker != std::string::npos)
        manifestText.erase (marker);
    manifestText += links.str();
    return writeFile (manifest, manifestText.data(), manifestText.size()) ? 0 : 1;
}

/** The module's audio component class ID as VST3 preset files name it: 32 hexadecimal digits. */
std::string componentClassId (const juce::File& module, std::string& error)
{
    const auto library = module.getChildFile ("Contents/x86_64-linux").getChildFile (module.getFileNameWithoutExtension() + ".so");
    void* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = std::string ("cannot load ") + library.getFullPathName().toStdString() + ": " + dlerror();
        return {};
    }

    std::string id;
    using EntryProc = bool (*) (void*);
    using FactoryProc = Steinberg::IPluginFactory* (*)();
    auto* entry = reinterpret_cast<EntryProc> (dlsym (handle, "ModuleEntry"));
    auto* moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto* getFactory = reinterpret_cast<FactoryProc> (dlsym (handle, "GetPluginFactory"));
    if (entry != nullptr && moduleExit != nullptr && getFactory != nullptr && entry (handle))
    {
        if (auto* factory = getFactory())
        {
            for (Steinberg::int32 i = 0; i < factory->countClasses() && id.empty(); ++i)
            {
                Steinberg::PClassInfo info {};
                if (factory->getClassInfo (i, &info) == Steinberg::kResultOk && std::string (info.category) == kVstAudioEffectClass)
                    for (const char byte : info.cid)
                    {
                        char hex[3];
                        std::snprintf (hex, sizeof (hex), "%02X", (unsigned) (unsigned char) byte);
                        id += hex;
                    }
            }
            factory->release();
        }
        moduleExit();
    }
    dlclose (handle);

    if (id.empty())
        error = "no audio component in " + module.getFullPathName().toStdString();
    return id;
}

/** The component state the hosted module writes (its own "IComponent" block). */
juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    juce::MemoryBlock component;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());
    return component;
}

/** A VST3 preset file: header, the component state, and the chunk list naming it. */
juce::MemoryBlock vstPresetFile (const std::string& classId, const juce::MemoryBlock& component)
{
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (classId.data(), 32);
    out.writeInt64 (headerSize + (juce::int64) component.getSize());
    out.write (component.getData(), component.getSize());
    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (headerSize);
    out.writeInt64 ((juce::int64) component.getSize());
    return out.getMemoryBlock();
}

int writeVst3 (const juce::File& module, const juce::File& folder)
{
    std::string error;
    const auto classId = componentClassId (module, error);
    if (classId.size() != 32)
    {
        std::cerr << "velunara-preset-files: " << error << "\n";
        return 1;
    }

    juce::String loadError;
    auto plugin = PluginHost::load (module, 48000.0, 512, loadError);
    if (plugin == nullptr)
    {
        std::cerr << "velunara-preset-files: " << loadError << "\n";
        return 1;
    }

    for (const auto& preset : factoryPresets)
    {
        for (const auto& [id, value] : presetPortValues (preset))
            PluginHost::setPlainValue (*plugin, id, value);

        // The module's state, without dry and wet: the processor keeps what it has for them.
        const auto full = componentState (*plugin);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (full.getData(), (int) full.getSize());
        if (xml == nullptr)
        {
            std::cerr << "velunara-preset-files: the module wrote no readable state\n";
            return 1;
        }
        for (const char* kept : { "dry", "wet" })
            if (auto* child = xml->getChildByAttribute ("id", kept))
                xml->removeChildElement (child, true);

        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        const auto file = vstPresetFile (classId, state);
        if (! writeFile (folder.getChildFile (juce::String (preset.name.data(), preset.name.size()) + ".vstpreset"),
                         file.getData(), file.getSize()))
            return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lv2" && argc == 3)
        return writeLv2 (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

    if (mode == "vst3" && argc == 4)
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        return writeVst3 (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]),
                          juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
    }

    std::cerr << "usage: velunara-preset-files lv2 BUNDLE | vst3 MODULE FOLDER\n";
    return 2;
}
