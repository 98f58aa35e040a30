#pragma once

// What the project's small LV2 hosts (the reverb comparison's timer and the test that reads
// the plug-in's notifications) give a plug-in: URID mapping, and the block-length and rate
// options a JUCE-built LV2 insists on.

#include <lv2/buf-size/buf-size.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace velunara::lv2host
{
/** URIs to integers and back, for a plug-in's urid:map and urid:unmap. */
class UridTable
{
public:
    LV2_URID map (const char* uri)
    {
        if (const auto found = ids.find (uri); found != ids.end())
            return found->second;
        uris.emplace_back (uri);
        return ids[uri] = (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridTable*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridTable*> (h)->unmap (id); } };

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

/** The URID table and the options of one host, and the features that point at them. Not copyable: they point into it. */
class HostFeatures
{
public:
    HostFeatures (double sampleRate, int32_t blockSize, int32_t sequenceBytes)
        : rate ((float) sampleRate), block (blockSize), sequenceSize (sequenceBytes)
    {
        const LV2_URID atomInt = urids.map (LV2_ATOM__Int), atomFloat = urids.map (LV2_ATOM__Float);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &block };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &block };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &block };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt, &sequenceSize };
        options[4] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &rate };
        options[5] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
    }

    HostFeatures (const HostFeatures&) = delete;
    HostFeatures& operator= (const HostFeatures&) = delete;

    /** The features, then any extra ones, ending in nullptr as lilv wants them. */
    std::vector<const LV2_Feature*> list (std::initializer_list<const LV2_Feature*> extra = {}) const
    {
        std::vector<const LV2_Feature*> all { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature };
        all.insert (all.end(), extra.begin(), extra.end());
        all.push_back (nullptr);
        return all;
    }

    UridTable urids;

private:
    float rate;
    int32_t block, sequenceSize;
    LV2_Options_Option options[6] {};
    const LV2_Feature mapFeature { LV2_URID__map, &urids.mapFeature };
    const LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmapFeature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
};
} // namespace velunara::lv2host
