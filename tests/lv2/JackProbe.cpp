// jack-probe: plays a short tone into a JACK client's two audio inputs, records its two
// outputs, and reports the levels while the tone plays and in the tail after it.
// Usage: velunara-jack-probe CLIENT SECONDS [INPUT_PREFIX OUTPUT_PREFIX]: the client's ports
// are PREFIX1 and PREFIX2 (audio_in_ and audio_out_ when not given, as jalv names them).
// Exit status 0 when sound came back during the tone and a reverb tail followed it.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

namespace
{
jack_port_t* outs[2];
jack_port_t* ins[2];
std::atomic<long> frame { 0 };
double rate = 48000.0;
double toneEnergy = 0, tailEnergy = 0, silenceEnergy = 0;
long toneFrames = 0, tailFrames = 0;

int process (jack_nframes_t n, void*)
{
    auto* l = static_cast<float*> (jack_port_get_buffer (outs[0], n));
    auto* r = static_cast<float*> (jack_port_get_buffer (outs[1], n));
    auto* il = static_cast<float*> (jack_port_get_buffer (ins[0], n));
    auto* ir = static_cast<float*> (jack_port_get_buffer (ins[1], n));

    for (jack_nframes_t i = 0; i < n; ++i)
    {
        const double t = (double) frame.fetch_add (1) / rate;
        // Half a second of tone, starting after half a second so the connections are in place.
        const bool toneOn = t >= 0.5 && t < 1.0;
        const float s = toneOn ? 0.3f * (float) std::sin (2.0 * M_PI * 440.0 * t) : 0.0f;
        l[i] = s;
        r[i] = s;

        const double e = (double) il[i] * il[i] + (double) ir[i] * ir[i];
        if (toneOn) { toneEnergy += e; ++toneFrames; }
        else if (t >= 1.2 && t < 2.0) { tailEnergy += e; ++tailFrames; }
        else if (t < 0.45) silenceEnergy += e;   // before the tone: must be silent
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 && argc != 5)
    {
        std::fprintf (stderr, "usage: velunara-jack-probe CLIENT SECONDS [INPUT_PREFIX OUTPUT_PREFIX]\n");
        return 2;
    }
    const std::string target = argv[1];
    const std::string inputPrefix = argc == 5 ? argv[3] : "audio_in_";
    const std::string outputPrefix = argc == 5 ? argv[4] : "audio_out_";
    const double seconds = std::atof (argv[2]);

    jack_client_t* client = jack_client_open ("velunara-probe", JackNoStartServer, nullptr);
    if (client == nullptr)
    {
        std::fprintf (stderr, "jack-probe: no JACK server\n");
        return 1;
    }
    rate = jack_get_sample_rate (client);
    outs[0] = jack_port_register (client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    outs[1] = jack_port_register (client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ins[0] = jack_port_register (client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ins[1] = jack_port_register (client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (client, process, nullptr);
    if (jack_activate (client) != 0)
        return 1;

    int connected = 0;
    for (int c = 0; c < 2; ++c)
    {
        const std::string in = target + ":" + inputPrefix + std::to_string (c + 1);
        const std::string out = target + ":" + outputPrefix + std::to_string (c + 1);
        connected += jack_connect (client, jack_port_name (outs[c]), in.c_str()) == 0;
        connected += jack_connect (client, out.c_str(), jack_port_name (ins[c])) == 0;
    }
    frame = 0;

    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    jack_deactivate (client);
    jack_client_close (client);

    const double toneRms = toneFrames > 0 ? std::sqrt (toneEnergy / (2.0 * (double) toneFrames)) : 0.0;
    const double tailRms = tailFrames > 0 ? std::sqrt (tailEnergy / (2.0 * (double) tailFrames)) : 0.0;
    std::printf ("jack-probe: %d of 4 connections, rate %.0f Hz, output RMS %.5f during the tone, %.5f in the tail, "
                 "energy before the tone %.3g\n", connected, rate, toneRms, tailRms, silenceEnergy);
    return connected == 4 && toneRms > 0.05 && tailRms > 1e-4 && silenceEnergy == 0.0 ? 0 : 1;
}
