#pragma once

// URID mapping for the project's small LV2 hosts (the reverb comparison's timer and the test
// that reads the plug-in's notifications).

#include <lv2/urid/urid.h>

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
} // namespace velunara::lv2host
