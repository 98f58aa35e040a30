#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct sf_private_tag;

namespace velunara
{
/** A failure the command-line tools report as one line and a non-zero exit status. */
struct ToolError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** Stereo audio in two planar channels. */
struct StereoAudio
{
    double sampleRate = 48000.0;
    std::vector<float> left, right;

    size_t numFrames() const noexcept { return left.size(); }
};

/** The file formats libsndfile reads here, as "NAME (ext)" entries, for help texts and errors. */
std::vector<std::string> readableFormats();

/**
    Reads a mono or stereo audio file in blocks, in any format libsndfile reads (WAV, AIFF,
    FLAC, Ogg, ...); mono feeds both channels. Memory stays the same whatever the file's length.
*/
class AudioFileReader
{
public:
    /** Opens and checks the file; throws ToolError naming it and saying what is wrong. */
    explicit AudioFileReader (const std::filesystem::path& path);
    ~AudioFileReader();

    double sampleRate() const noexcept { return rate; }
    int64_t numFrames() const noexcept { return frames; }
    int numChannels() const noexcept { return channels; }

    /** Reads up to n frames into the two channels; returns how many were read (0 at the end). Throws on a damaged file. */
    int read (float* left, float* right, int n);

private:
    std::filesystem::path path;
    sf_private_tag* file = nullptr;
    double rate = 0.0;
    int64_t frames = 0, position = 0;
    int channels = 0;
    std::vector<float> interleaved;
};

/** Reads a whole mono or stereo file (any format the reader takes). Throws ToolError. */
StereoAudio readAudioFile (const std::filesystem::path& path);

/** What an output file holds: libsndfile's container and sample format. */
struct OutputFormat
{
    int format = 0;      // libsndfile's SF_FORMAT_* major | subtype
    int bits = 32;       // 16 or 24: integer with dither; 32: float; 0: a lossy codec
    double quality = 0;  // a lossy codec's setting on its own scale (see lossyQualityHelp)
    std::string description;
};

/** What --quality means for each lossy codec: its scale and its default, for the help text. */
std::string lossyQualityHelp();

/**
    The output format for a file name: the container from its extension (wav, aif/aiff,
    flac, ogg, caf, w64, rf64, au, opus, mp3) and the sample format from bits (16 or 24:
    integer, 32: float; 0: the container's default, 32-bit float where it holds float, else
    24-bit). quality (negative: the codec's default) applies to lossy codecs only. Throws
    ToolError for an unknown extension, a depth the container cannot hold or a quality off
    the codec's scale.
*/
OutputFormat outputFormatFor (const std::filesystem::path& path, int bits, double quality = -1.0);

namespace detail
{
struct CheckedDescriptor;
}

/**
    Writes a stereo file in blocks through a temporary file in the same folder, renamed
    to the target by commit() only once complete: a failure never leaves half a file and
    never touches an existing one; an interrupt removes the temporary file (TemporaryFiles).
    Replacing, it follows a link to the file it names and keeps that file's permissions.
    Integer formats get TPDF dither (deterministic, so the same audio always gives the same
    file), except where a sample is exactly zero: digital silence stays silent.
*/
class AudioFileWriter
{
public:
    /** Creates the temporary file; throws ToolError. Unless replace is set, commit() never replaces an existing target. */
    AudioFileWriter (const std::filesystem::path& path, double sampleRate, const OutputFormat& format, bool replace);
    /** Removes the temporary file unless commit() succeeded. */
    ~AudioFileWriter();

    /** Appends n frames. Throws ToolError (for example when the disk is full). */
    void write (const float* left, const float* right, int n);

    /** Finishes the file and renames it over the target. Throws ToolError. */
    void commit();

private:
    std::filesystem::path path, target, temporary;   // as given; where it lands (a link followed); the hidden file
    sf_private_tag* file = nullptr;
    int descriptor = -1;         // the temporary file's, closed here (libsndfile never closes it)
    std::unique_ptr<detail::CheckedDescriptor> io;   // what libsndfile writes through, and its first error
    bool rawFloat = false;       // 32-bit float WAV, written here rather than by libsndfile
    uint64_t rawDataBytes = 0;
    int rawSampleRate = 0;
    OutputFormat format;
    bool replace = false, committed = false;
    std::vector<float> floats;
    std::vector<int> ints;
    uint32_t ditherState = 0x9e3779b9u;

    float nextUniform() noexcept;
    void writeRawHeader();
    void applyQuality();
    void throwIfWriteFailed() const;
    void closeAndRemove() noexcept;
};

/**
    Writes bytes to a file through a hidden temporary file in the same folder, every write and
    the close checked, renamed over any file there only once complete. Throws ToolError naming
    the file and the reason; a failure leaves nothing behind.
*/
void writeFileAtomically (const std::filesystem::path& path, const void* data, size_t size);

/** Writes a whole stereo file as a 32-bit float WAV through a temporary file (see AudioFileWriter), replacing any file there. */
void writeWavAtomically (const std::filesystem::path& path, const StereoAudio& audio);

/**
    Checks before any work that the output can be written and does not name the input
    (not even through another spelling or a link). Whether a file already there may be
    replaced is the caller's question (see existingOutputs). Throws ToolError.
*/
void checkOutputPath (const std::filesystem::path& output, const std::filesystem::path* input);

/**
    Checks that a folder for outputs exists, or can be created with its parents: the nearest
    part that exists is a writable folder. Creates nothing. Throws ToolError.
*/
void checkOutputFolder (const std::filesystem::path& folder);

/** The outputs among these that name something already there (a file, a link, anything), in their order. */
std::vector<std::filesystem::path> existingOutputs (const std::vector<std::filesystem::path>& outputs);

/** The file-creation mask of the process, read once before main starts: the workers never change it. */
unsigned processUmask() noexcept;
} // namespace velunara
