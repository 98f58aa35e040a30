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
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <type_traits>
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

/** How a host hands its block lengths to a plug-in. Hosts differ: the atom type and size of
    the three block-length options (Audacity 3.2 writes 8-byte atom:Int), and whether they,
    the options feature or the bounded-block-length feature are there at all. */
struct HostShape
{
    const char* lengthType = LV2_ATOM__Int;
    uint32_t lengthSize = sizeof (int32_t);
    bool maxBlockLength = true;
    bool options = true;
    bool boundedBlockLength = true;
    bool uridMap = true;
};

/** The URID table and the options of one host, and the features that point at them. Not copyable: they point into it. */
class HostFeatures
{
public:
    HostFeatures (double sampleRate, int32_t blockSize, int32_t sequenceBytes, const HostShape& shape = {})
        : rate ((float) sampleRate), sequenceSize (sequenceBytes), hostShape (shape)
    {
        const LV2_URID lengthType = urids.map (shape.lengthType);
        if (lengthType == urids.map (LV2_ATOM__Float) || lengthType == urids.map (LV2_ATOM__Double))
            writeLength ((double) blockSize, shape.lengthSize);
        else
            writeLength ((int64_t) blockSize, shape.lengthSize);

        const LV2_URID atomInt = urids.map (LV2_ATOM__Int), atomFloat = urids.map (LV2_ATOM__Float);
        int n = 0;
        for (const char* length : { LV2_BUF_SIZE__minBlockLength, LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__nominalBlockLength })
            if (shape.maxBlockLength || std::string (length) != LV2_BUF_SIZE__maxBlockLength)
                options[n++] = { LV2_OPTIONS_INSTANCE, 0, urids.map (length), shape.lengthSize, lengthType, block };
        options[n++] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt, &sequenceSize };
        options[n++] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &rate };
        options[n] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
    }

    HostFeatures (const HostFeatures&) = delete;
    HostFeatures& operator= (const HostFeatures&) = delete;

    /** The features, then any extra ones, ending in nullptr as lilv wants them. */
    std::vector<const LV2_Feature*> list (std::initializer_list<const LV2_Feature*> extra = {}) const
    {
        std::vector<const LV2_Feature*> all;
        if (hostShape.uridMap)
            all.push_back (&mapFeature);
        all.push_back (&unmapFeature);
        if (hostShape.options)
            all.push_back (&optionsFeature);
        if (hostShape.boundedBlockLength)
            all.push_back (&boundedFeature);
        all.insert (all.end(), extra.begin(), extra.end());
        all.push_back (nullptr);
        return all;
    }

    UridTable urids;

private:
    template <typename Wide>
    void writeLength (Wide value, uint32_t size)
    {
        using Narrow = std::conditional_t<std::is_floating_point_v<Wide>, float, int32_t>;
        if (size == sizeof (Narrow))
        {
            const auto narrow = (Narrow) value;
            std::memcpy (block, &narrow, sizeof (narrow));
        }
        else
        {
            std::memcpy (block, &value, sizeof (value));
        }
    }

    float rate;
    alignas (8) unsigned char block[8] {};
    int32_t sequenceSize;
    HostShape hostShape;
    LV2_Options_Option options[6] {};
    const LV2_Feature mapFeature { LV2_URID__map, &urids.mapFeature };
    const LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmapFeature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
};
} // namespace velunara::lv2host
