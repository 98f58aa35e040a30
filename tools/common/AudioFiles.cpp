#include "AudioFiles.h"

#include "TemporaryFiles.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velunara
{
namespace fs = std::filesystem;

namespace
{
/** The mask from /proc, which reads it without changing it; else by setting it and back, still before any thread exists. */
mode_t readUmask()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("Umask:", 0) == 0)
            return (mode_t) std::strtoul (line.c_str() + 6, nullptr, 8);
    const mode_t mask = ::umask (0);
    ::umask (mask);
    return mask;
}

// Read during static initialisation, before main and so before any worker thread.
const mode_t umaskAtStart = readUmask();
} // namespace

unsigned processUmask() noexcept { return (unsigned) umaskAtStart; }

std::vector<std::string> readableFormats()
{
    std::vector<std::string> names;
    int count = 0;
    sf_command (nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof (count));
    for (int i = 0; i < count; ++i)
    {
        SF_FORMAT_INFO info {};
        info.format = i;
        if (sf_command (nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof (info)) == 0 && info.name != nullptr)
            names.push_back (std::string (info.name) + (info.extension != nullptr ? " (" + std::string (info.extension) + ")" : ""));
    }
    return names;
}

//==============================================================================
AudioFileReader::AudioFileReader (const fs::path& p) : path (p)
{
    std::error_code ec;
    if (! fs::exists (path, ec))
        throw ToolError ("input '" + path.string() + "' does not exist");
    if (fs::is_directory (path, ec))
        throw ToolError ("input '" + path.string() + "' is a folder, not an audio file");

    SF_INFO info {};
    file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw ToolError ("cannot read input '" + path.string() + "': " + sf_strerror (nullptr));

    if (info.channels != 1 && info.channels != 2)
    {
        sf_close (file);
        throw ToolError ("input '" + path.string() + "' has " + std::to_string (info.channels)
                         + " channels; only mono and stereo are supported");
    }
    if (info.samplerate <= 0 || info.frames < 0)
    {
        sf_close (file);
        throw ToolError ("input '" + path.string() + "' has no valid sample rate or length");
    }

    rate = info.samplerate;
    frames = info.frames;
    channels = info.channels;
}

AudioFileReader::~AudioFileReader()
{
    if (file != nullptr)
        sf_close (file);
}

int AudioFileReader::read (float* left, float* right, int n)
{
    n = (int) std::min<int64_t> (n, frames - position);
    if (n <= 0)
        return 0;

    interleaved.resize ((size_t) n * (size_t) channels);
    const sf_count_t got = sf_readf_float (file, interleaved.data(), n);
    if (got != n)
        throw ToolError ("input '" + path.string() + "' is truncated or damaged");

    const auto c = (size_t) channels;
    for (size_t i = 0; i < (size_t) n; ++i)
    {
        left[i] = interleaved[i * c];
        right[i] = interleaved[i * c + c - 1];
    }
    position += n;
    return n;
}

StereoAudio readAudioFile (const fs::path& path)
{
    AudioFileReader reader (path);
    StereoAudio audio;
    audio.sampleRate = reader.sampleRate();
    audio.left.resize ((size_t) reader.numFrames());
    audio.right.resize ((size_t) reader.numFrames());
    for (size_t done = 0; done < audio.numFrames();)
        done += (size_t) reader.read (audio.left.data() + done, audio.right.data() + done,
                                      (int) std::min<size_t> (65536, audio.numFrames() - done));
    return audio;
}

//==============================================================================
namespace
{
/** A lossy codec's --quality: its own scale, as its reference encoder takes it. */
struct LossyQuality
{
    double lowest, highest, standard;
    const char* scale;
};

struct Container
{
    const char* ext;
    int major;
    const char* name;
    bool holdsFloat;
    int lossyCodec;   // 0: lossless
    LossyQuality quality;
};

constexpr LossyQuality vorbisQuality { 0.0, 10.0, 4.0, "Vorbis quality 0 to 10, as oggenc -q" };
constexpr LossyQuality opusQuality { 6.0, 256.0, 64.0, "Opus kbit/s per channel, 6 to 256" };
constexpr LossyQuality mp3Quality { 0.0, 9.0, 2.0, "MP3 variable-bitrate level 0 (best) to 9 (smallest), as lame -V" };

constexpr Container containers[] = {
    { "wav",  SF_FORMAT_WAV,  "WAV",        true,  0, {} },
    { "aif",  SF_FORMAT_AIFF, "AIFF",       true,  0, {} },
    { "aiff", SF_FORMAT_AIFF, "AIFF",       true,  0, {} },
    { "flac", SF_FORMAT_FLAC, "FLAC",       false, 0, {} },
    { "caf",  SF_FORMAT_CAF,  "CAF",        true,  0, {} },
    { "w64",  SF_FORMAT_W64,  "Wave64",     true,  0, {} },
    { "rf64", SF_FORMAT_RF64, "RF64",       true,  0, {} },
    { "au",   SF_FORMAT_AU,   "AU",         true,  0, {} },
    { "ogg",  SF_FORMAT_OGG,  "Ogg Vorbis", false, SF_FORMAT_VORBIS, vorbisQuality },
    { "oga",  SF_FORMAT_OGG,  "Ogg Vorbis", false, SF_FORMAT_VORBIS, vorbisQuality },
    { "opus", SF_FORMAT_OGG,  "Ogg Opus",   false, SF_FORMAT_OPUS, opusQuality },
    { "mp3",  SF_FORMAT_MPEG, "MP3",        false, SF_FORMAT_MPEG_LAYER_III, mp3Quality },
};
} // namespace

std::string lossyQualityHelp()
{
    std::string text;
    for (const auto* q : { &vorbisQuality, &opusQuality, &mp3Quality })
    {
        char line[160];
        std::snprintf (line, sizeof (line), "  %s (default %g)\n", q->scale, q->standard);
        text += line;
    }
    return text;
}

OutputFormat outputFormatFor (const fs::path& path, int bits, double quality)
{
    if (bits != 0 && bits != 16 && bits != 24 && bits != 32)
        throw ToolError ("--bits must be 16, 24 or 32");

    std::string ext = path.extension().string();
    std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    if (! ext.empty())
        ext.erase (0, 1);

    const Container* found = nullptr;
    for (const auto& c : containers)
        if (ext == c.ext)
            found = &c;

    if (found == nullptr)
    {
        std::string known;
        for (const auto& c : containers)
            known += (known.empty() ? "." : ", .") + std::string (c.ext);
        throw ToolError ("cannot tell the output format of '" + path.string() + "' from its extension (known: " + known + ")");
    }

    OutputFormat out;
    if (found->lossyCodec != 0)
    {
        if (bits != 0)
            throw ToolError ("--bits does not apply to " + std::string (found->name) + " output '" + path.string() + "'");
        const auto& scale = found->quality;
        if (quality >= 0.0 && (quality < scale.lowest || quality > scale.highest))
        {
            char range[160];
            std::snprintf (range, sizeof (range), "--quality for '%s' is on the %s scale, %g to %g",
                           path.string().c_str(), found->name, scale.lowest, scale.highest);
            throw ToolError (range);
        }
        out.format = found->major | found->lossyCodec;
        out.bits = 0;
        out.quality = quality >= 0.0 ? quality : scale.standard;
        out.description = found->name;
        return out;
    }

    if (quality >= 0.0)
        throw ToolError ("--quality applies to lossy output (.ogg, .opus, .mp3), not to '" + path.string() + "'");
    if (bits == 32 && ! found->holdsFloat)
        throw ToolError (std::string (found->name) + " holds 16 or 24-bit integer samples; use --bits 16 or 24 for '"
                         + path.string() + "'");

    out.bits = bits != 0 ? bits : (found->holdsFloat ? 32 : 24);
    const int subtype = out.bits == 16 ? SF_FORMAT_PCM_16 : out.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
    out.format = found->major | subtype;
    out.description = std::string (found->name) + (out.bits == 32 ? " 32-bit float" : " " + std::to_string (out.bits) + "-bit");
    return out;
}

//==============================================================================
void checkOutputPath (const fs::path& output, const fs::path* input)
{
    std::error_code ec;
    if (output.empty())
        throw ToolError ("no output file given");

    if (fs::exists (output, ec))
    {
        if (fs::is_directory (output, ec))
            throw ToolError ("output '" + output.string() + "' is a folder");
        // The finished file is renamed over the target: never over a device or a pipe.
        if (! fs::is_regular_file (output, ec))
            throw ToolError ("output '" + output.string() + "' is not a regular file");
        if (input != nullptr && fs::equivalent (*input, output, ec))
            throw ToolError ("output '" + output.string() + "' names the input file; choose another output");
    }

    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path (".");
    if (! fs::is_directory (folder, ec))
        throw ToolError (fs::exists (folder, ec) ? "output folder '" + folder.string() + "' is not a folder"
                                                 : "output folder '" + folder.string() + "' does not exist");
    if (::access (folder.c_str(), W_OK) != 0)
        throw ToolError ("output folder '" + folder.string() + "' is not writable");
}

void checkOutputFolder (const fs::path& folder)
{
    std::error_code ec;
    fs::path existing = folder.empty() ? fs::path (".") : folder;
    while (! fs::exists (existing, ec) && existing.has_relative_path() && existing.has_parent_path()
           && existing.parent_path() != existing)
        existing = existing.parent_path();
    if (! fs::exists (existing, ec))
        existing = ".";
    if (! fs::is_directory (existing, ec))
        throw ToolError ("cannot create output folder '" + folder.string() + "': '" + existing.string() + "' is not a folder");
    if (::access (existing.c_str(), W_OK) != 0)
        throw ToolError (existing == folder ? "output folder '" + folder.string() + "' is not writable"
                                            : "cannot create output folder '" + folder.string() + "': '"
                                                  + existing.string() + "' is not writable");
}

std::vector<fs::path> existingOutputs (const std::vector<fs::path>& outputs)
{
    std::vector<fs::path> found;
    for (const auto& output : outputs)
    {
        std::error_code ec;
        if (fs::exists (fs::symlink_status (output, ec)))
            found.push_back (output);
    }
    return found;
}

namespace
{
/** Writes every byte or returns false with errno set (a short write with no error is taken as a full disk). */
bool writeAll (int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*> (data);
    while (size > 0)
    {
        const ssize_t n = ::write (fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}

/** Why a write failed, in the user's words. */
std::string writeErrorText (int error)
{
    // SIGXFSZ is ignored (TemporaryFiles), so a write past `ulimit -f` fails with EFBIG.
    return error == EFBIG ? "file size limit exceeded" : std::strerror (error);
}

} // namespace

/** The descriptor libsndfile writes through, and the first error of any read, write or seek on it. */
struct detail::CheckedDescriptor
{
    int fd = -1;
    int error = 0;

    void fail() noexcept
    {
        if (error == 0)
            error = errno != 0 ? errno : EIO;
    }
};

namespace
{
using detail::CheckedDescriptor;

// libsndfile writes through these, so no encoder's write error goes unseen: some (MP3, Ogg,
// FLAC) report a failed write late, wrongly or not at all.
sf_count_t ioLength (void* user)
{
    auto& d = *static_cast<CheckedDescriptor*> (user);
    struct stat st {};
    if (::fstat (d.fd, &st) != 0)
    {
        d.fail();
        return -1;
    }
    return (sf_count_t) st.st_size;
}

sf_count_t ioSeek (sf_count_t offset, int whence, void* user)
{
    auto& d = *static_cast<CheckedDescriptor*> (user);
    const off_t at = ::lseek (d.fd, (off_t) offset, whence);
    if (at < 0)
        d.fail();
    return (sf_count_t) at;
}

sf_count_t ioRead (void* data, sf_count_t count, void* user)
{
    auto& d = *static_cast<CheckedDescriptor*> (user);
    sf_count_t done = 0;
    while (done < count)
    {
        const ssize_t n = ::read (d.fd, static_cast<char*> (data) + done, (size_t) (count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            d.fail();
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

sf_count_t ioWrite (const void* data, sf_count_t count, void* user)
{
    auto& d = *static_cast<CheckedDescriptor*> (user);
    if (d.error != 0)
        return 0;
    if (! writeAll (d.fd, data, (size_t) count))
    {
        d.fail();
        return 0;
    }
    return count;
}

sf_count_t ioTell (void* user)
{
    return ioSeek (0, SEEK_CUR, user);
}

/** Where a finished file lands and the mode it gets. */
struct Destination
{
    fs::path file;
    mode_t mode;
};

/**
    Replacing, a link is followed and the file it names is replaced, keeping that file's
    permissions, as writing over it in place would; anything new gets the mode a plainly
    created file has.
*/
Destination destinationOf (const fs::path& path, bool replace)
{
    Destination d { path, (mode_t) (0666 & ~(mode_t) processUmask()) };
    if (! replace)
        return d;
    std::error_code ec;
    if (fs::is_symlink (path, ec))
        if (const auto followed = fs::weakly_canonical (path, ec); ! ec)
            d.file = followed;
    struct stat st {};
    if (::stat (d.file.c_str(), &st) == 0 && S_ISREG (st.st_mode))
        d.mode = st.st_mode & 07777;
    return d;
}

/**
    A mkstemp pattern for the hidden file a finished file is renamed from, in the same folder:
    ".NAME.XXXXXX", with NAME shortened where the whole would pass the longest name a folder
    entry may have (an output name of up to that length is still written).
*/
std::string temporaryPattern (const fs::path& target)
{
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path (".");
    const long longest = ::pathconf (folder.c_str(), _PC_NAME_MAX);
    const size_t room = (size_t) (longest > 0 ? longest : 255) - std::strlen (".") - std::strlen (".XXXXXX");
    return (folder / ("." + target.filename().string().substr (0, room) + ".XXXXXX")).string();
}
} // namespace

AudioFileWriter::AudioFileWriter (const fs::path& p, double sampleRate, const OutputFormat& f, bool replaceExisting)
    : path (p), io (std::make_unique<CheckedDescriptor>()), format (f), replace (replaceExisting)
{
    SF_INFO info {};
    info.samplerate = (int) std::lround (sampleRate);
    info.channels = 2;
    info.format = format.format;
    if (! sf_format_check (&info))
        throw ToolError ("cannot write " + format.description + " at " + std::to_string (info.samplerate)
                         + " Hz to '" + path.string() + "'");

    const auto destination = destinationOf (path, replace);
    target = destination.file;
    std::string pattern = temporaryPattern (target);
    const int fd = TemporaryFiles::create (pattern);
    if (fd < 0)
        throw ToolError ("cannot create a temporary file for '" + path.string() + "': " + std::strerror (errno));
    temporary = pattern;

    // mkstemp creates the file 0600.
    ::fchmod (fd, destination.mode);

    // From here the descriptor and the temporary file are this object's: whatever throws
    // below closes the one and removes the other (the destructor does not run for a
    // constructor that throws).
    try
    {
        if (format.format == (SF_FORMAT_WAV | SF_FORMAT_FLOAT))
        {
            descriptor = fd;
            rawFloat = true;
            rawSampleRate = info.samplerate;
            writeRawHeader();
            return;
        }

        // libsndfile writes through the checked descriptor, which is closed here, once.
        descriptor = fd;
        io->fd = fd;
        static SF_VIRTUAL_IO checkedIo { ioLength, ioSeek, ioRead, ioWrite, ioTell };
        file = sf_open_virtual (&checkedIo, SFM_WRITE, &info, io.get());
        if (file == nullptr)
            throw ToolError ("cannot write '" + path.string() + "': "
                             + (io->error != 0 ? writeErrorText (io->error) : std::string (sf_strerror (nullptr))));
        applyQuality();
        throwIfWriteFailed();
    }
    catch (...)
    {
        closeAndRemove();
        throw;
    }
}

void AudioFileWriter::applyQuality()
{
    const int codec = format.format & SF_FORMAT_SUBMASK;
    bool applied = true;
    if (codec == SF_FORMAT_VORBIS)
    {
        double q = format.quality / 10.0;
        applied = sf_command (file, SFC_SET_VBR_ENCODING_QUALITY, &q, sizeof (q)) == SF_TRUE;
    }
    else if (codec == SF_FORMAT_OPUS)
    {
        // libsndfile's Opus bit rate per channel: 6 kbit/s plus 250 kbit/s times the quality.
        double q = (format.quality * 1000.0 - 6000.0) / 250000.0;
        applied = sf_command (file, SFC_SET_VBR_ENCODING_QUALITY, &q, sizeof (q)) == SF_TRUE;
    }
    else if (codec == SF_FORMAT_MPEG_LAYER_III)
    {
        // Variable bit rate, at lame's level: libsndfile's compression level times 10.
        int mode = SF_BITRATE_MODE_VARIABLE;
        double level = format.quality / 10.0;
        sf_command (file, SFC_SET_BITRATE_MODE, &mode, sizeof (mode));
        applied = sf_command (file, SFC_GET_BITRATE_MODE, nullptr, 0) == SF_BITRATE_MODE_VARIABLE
                  && sf_command (file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level)) == SF_TRUE;
    }
    if (! applied)
        throw ToolError ("cannot set the quality of '" + path.string() + "': " + sf_strerror (file));
}

void AudioFileWriter::closeAndRemove() noexcept
{
    if (file != nullptr)
        sf_close (file);
    file = nullptr;
    if (descriptor >= 0)
        ::close (descriptor);
    descriptor = -1;
    std::error_code ignored;
    fs::remove (temporary, ignored);
    TemporaryFiles::forget (temporary);
}

AudioFileWriter::~AudioFileWriter()
{
    if (! committed)
        closeAndRemove();
}

namespace
{
void put16 (std::vector<unsigned char>& out, uint32_t v) { out.push_back ((unsigned char) v); out.push_back ((unsigned char) (v >> 8)); }
void put32 (std::vector<unsigned char>& out, uint32_t v) { put16 (out, v & 0xffffu); put16 (out, v >> 16); }
void putTag (std::vector<unsigned char>& out, const char* tag) { out.insert (out.end(), tag, tag + 4); }
} // namespace

// libsndfile writes float WAV with the 16-byte format chunk of integer PCM, or in the
// extensible form; sox warns about both. This is the form every reader takes without a
// word: the 18-byte chunk of a non-PCM format (extension size 0), then 'fact' and 'data'.
void AudioFileWriter::writeRawHeader()
{
    const uint64_t frames = rawDataBytes / 8;
    std::vector<unsigned char> h;
    putTag (h, "RIFF");
    put32 (h, (uint32_t) (4 + (8 + 18) + (8 + 4) + 8 + rawDataBytes));
    putTag (h, "WAVE");
    putTag (h, "fmt ");
    put32 (h, 18);
    put16 (h, 3);                                   // IEEE float
    put16 (h, 2);                                   // channels
    put32 (h, (uint32_t) rawSampleRate);
    put32 (h, (uint32_t) rawSampleRate * 8u);       // bytes a second
    put16 (h, 8);                                   // bytes a frame
    put16 (h, 32);                                  // bits a sample
    put16 (h, 0);                                   // extension size
    putTag (h, "fact");
    put32 (h, 4);
    put32 (h, (uint32_t) frames);
    putTag (h, "data");
    put32 (h, (uint32_t) rawDataBytes);

    if (::lseek (descriptor, 0, SEEK_SET) != 0 || ! writeAll (descriptor, h.data(), h.size())
        || ::lseek (descriptor, 0, SEEK_END) < 0)
        throw ToolError ("cannot write '" + path.string() + "': " + writeErrorText (errno));
}

float AudioFileWriter::nextUniform() noexcept
{
    // xorshift32: plenty for dither, and the same sequence on every run.
    ditherState ^= ditherState << 13;
    ditherState ^= ditherState >> 17;
    ditherState ^= ditherState << 5;
    return (float) (ditherState >> 8) * (1.0f / 16777216.0f) - 0.5f;
}

void AudioFileWriter::write (const float* left, const float* right, int n)
{
    if (n <= 0)
        return;

    sf_count_t written = 0;
    if (format.bits == 16 || format.bits == 24)
    {
        // TPDF dither of one step peak to peak on each side, then round to the step.
        // libsndfile's integer interface is full-scale 32-bit: the step is shifted up.
        const double scale = format.bits == 16 ? 32768.0 : 8388608.0;
        const int shift = 32 - format.bits;
        const double lowest = -scale, highest = scale - 1.0;
        ints.resize ((size_t) n * 2);
        for (size_t i = 0; i < (size_t) n; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const float x = c == 0 ? left[i] : right[i];
                // Digital silence stays silent: no dither where there is nothing to quantise.
                if (x == 0.0f)
                {
                    ints[2 * i + (size_t) c] = 0;
                    continue;
                }
                const double dithered = (double) x * scale + (double) nextUniform() + (double) nextUniform();
                const double q = std::clamp (std::nearbyint (dithered), lowest, highest);
                ints[2 * i + (size_t) c] = (int) ((int64_t) q * ((int64_t) 1 << shift));
            }
        written = sf_writef_int (file, ints.data(), n);
    }
    else
    {
        floats.resize ((size_t) n * 2);
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            floats[2 * i] = left[i];
            floats[2 * i + 1] = right[i];
        }

        if (rawFloat)
        {
            static_assert (sizeof (float) == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian IEEE single precision");
            const uint64_t bytes = (uint64_t) n * 8u;
            if (rawDataBytes + bytes > 0xffffffffull - 64u)
                throw ToolError ("'" + path.string() + "' would pass the 4 GB a WAV file can hold; write .w64 or .rf64 instead");
            // Little-endian, as WAV stores it (every platform this builds on).
            if (! writeAll (descriptor, floats.data(), (size_t) bytes))
                throw ToolError ("cannot write '" + path.string() + "': " + writeErrorText (errno));
            rawDataBytes += bytes;
            return;
        }
        written = sf_writef_float (file, floats.data(), n);
    }

    throwIfWriteFailed();
    if (written != n)
        throw ToolError ("cannot write '" + path.string() + "': " + sf_strerror (file));
}

void AudioFileWriter::throwIfWriteFailed() const
{
    if (io->error != 0)
        throw ToolError ("cannot write '" + path.string() + "': " + writeErrorText (io->error));
}

void AudioFileWriter::commit()
{
    if (rawFloat)
        writeRawHeader();
    else
    {
        // Encoders write what they still hold when closed: the last place a full disk shows.
        const int closeError = sf_close (file);
        file = nullptr;
        throwIfWriteFailed();
        if (closeError != 0)
            throw ToolError ("cannot write '" + path.string() + "': " + sf_error_number (closeError));
    }
    // The data reaches the disk before the name does: a crash never leaves a named, short file.
    const bool synced = ::fsync (descriptor) == 0;
    const int syncError = errno;
    const bool closed = ::close (descriptor) == 0;
    const int closeError = errno;
    descriptor = -1;
    if (! synced || ! closed)
        throw ToolError ("cannot write '" + path.string() + "': " + writeErrorText (! synced ? syncError : closeError));

    if (replace)
    {
        std::error_code ec;
        fs::rename (temporary, target, ec);
        if (ec)
            throw ToolError ("cannot move the finished file to '" + path.string() + "': " + ec.message());
    }
    else if (::renameat2 (AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    {
        // A file that appeared since the run began is kept, whatever the file system.
        const int error = errno;
        if (error == EEXIST)
            throw ToolError ("output '" + path.string() + "' appeared while rendering; it was kept (--overwrite replaces it)");
        if (error != EINVAL || ::link (temporary.c_str(), target.c_str()) != 0)
            throw ToolError ("cannot move the finished file to '" + path.string() + "': " + std::strerror (errno));
        ::unlink (temporary.c_str());
    }
    committed = true;
    TemporaryFiles::forget (temporary);
}

void writeFileAtomically (const fs::path& path, const void* data, size_t size)
{
    const auto destination = destinationOf (path, true);
    std::string temporary = temporaryPattern (destination.file);
    const int fd = TemporaryFiles::create (temporary);
    if (fd < 0)
        throw ToolError ("cannot create a temporary file for '" + path.string() + "': " + std::strerror (errno));

    ::fchmod (fd, destination.mode);
    const bool written = writeAll (fd, data, size) && ::fsync (fd) == 0;
    const int error = errno;
    const bool closed = ::close (fd) == 0;
    const int closeError = errno;
    std::error_code ec;
    if (written && closed)
        fs::rename (temporary, destination.file, ec);
    if (! written || ! closed || ec)
    {
        ::unlink (temporary.c_str());
        TemporaryFiles::forget (temporary);
        throw ToolError ("cannot write '" + path.string() + "': "
                         + (! written ? writeErrorText (error) : ! closed ? writeErrorText (closeError) : ec.message()));
    }
    TemporaryFiles::forget (temporary);
}

void writeWavAtomically (const fs::path& path, const StereoAudio& audio)
{
    AudioFileWriter writer (path, audio.sampleRate, outputFormatFor (fs::path ("out.wav"), 32), true);
    for (size_t start = 0; start < audio.numFrames(); start += 65536)
    {
        const int n = (int) std::min<size_t> (65536, audio.numFrames() - start);
        writer.write (audio.left.data() + start, audio.right.data() + start, n);
    }
    writer.commit();
}
} // namespace velunara
