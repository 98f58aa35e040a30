#pragma once

#include <cstdint>
#include <cstring>

namespace velunara
{
/**
    Whether a state block's text can be handed to the framework's XML reader safely.

    The block is the framework's XML-to-bytes wrapper: the magic "VC2!", a little-endian
    length, the text. JUCE 7.0.5's reader has two faults that a damaged block can reach:
    it steps over UTF-8 continuation bytes without looking for the end of the text, so a
    text that ends inside a multi-byte sequence makes it read past its buffer; and a
    comment or processing instruction followed by text inside an element makes it loop
    for ever. The states this plug-in writes are UTF-8 with one leading XML declaration
    and no comments or processing instructions; anything else is refused here. A block
    without the magic is left to the framework, which ignores it.
*/
inline bool hasReadableStateText (const void* data, int sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes <= 8)
        return true;   // the framework returns nothing for these without reading text

    const auto* bytes = static_cast<const uint8_t*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return true;

    const uint32_t stored = (uint32_t) bytes[4] | (uint32_t) bytes[5] << 8 | (uint32_t) bytes[6] << 16 | (uint32_t) bytes[7] << 24;
    const auto available = (uint32_t) sizeInBytes - 8;
    const uint32_t length = stored < available ? stored : available;
    const uint8_t* text = bytes + 8;

    uint32_t end = 0;
    while (end < length && text[end] != 0)
        ++end;

    // One declaration at the very start, then no "<?" or "<!" anywhere.
    uint32_t from = 0;
    if (end >= 2 && text[0] == '<' && text[1] == '?')
    {
        from = 2;
        while (from + 1 < end && ! (text[from] == '?' && text[from + 1] == '>'))
            ++from;
        if (from + 1 >= end)
            return false;
        from += 2;
    }
    for (uint32_t i = from; i + 1 < end; ++i)
        if (text[i] == '<' && (text[i + 1] == '?' || text[i + 1] == '!'))
            return false;

    for (uint32_t i = 0; i < end;)
    {
        const uint8_t lead = text[i];
        const uint32_t extra = lead < 0x80 ? 0 : (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : 4;
        if (extra == 4 || i + extra >= end)
            return extra == 0;
        for (uint32_t k = 1; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}
} // namespace velunara
