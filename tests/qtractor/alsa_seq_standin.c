/* A sequencer that is always there, for Qtractor on a machine with no /dev/snd.
 *
 * Qtractor's MIDI engine opens ALSA's sequencer when a session starts and gives up on the
 * session if it cannot, so on a build machine or a VM without sound hardware Qtractor never
 * gets as far as loading a plug-in. Preloaded (LD_PRELOAD), this file answers the sequencer
 * calls of libasound that Qtractor 1.5 makes and that would reach the kernel: it hands out a
 * client of its own with ports and a queue that exist in name only, no other client, nothing
 * to connect to, and a poll descriptor (a pipe nobody writes to) that never fires. Events
 * sent out are dropped, none ever come in. The calls that only read or fill libasound's
 * own records (the *_sizeof, *_get_* and *_set_* helpers) stay libasound's.
 *
 *   cc -shared -fPIC -O2 -o alsa_seq_standin.so alsa_seq_standin.c -lasound
 */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

struct _snd_seq {
    int pipe_fds[2];      /* [0] is polled, [1] is kept open and never written */
    int next_port;
    int next_queue;
};

/* Above the kernel's fixed clients (0 system, 14 midi-through) and the kernel modules' range,
   as a user client gets from the real sequencer. */
enum { standin_client_id = 128 };

int snd_seq_open(snd_seq_t **handle, const char *name, int streams, int mode)
{
    (void) name; (void) streams; (void) mode;
    if (handle == NULL)
        return -EINVAL;
    snd_seq_t *seq = calloc(1, sizeof *seq);
    if (seq == NULL)
        return -ENOMEM;
    if (pipe2(seq->pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        int error = -errno;
        free(seq);
        return error;
    }
    *handle = seq;
    return 0;
}

int snd_seq_close(snd_seq_t *seq)
{
    if (seq == NULL)
        return -EINVAL;
    close(seq->pipe_fds[0]);
    close(seq->pipe_fds[1]);
    free(seq);
    return 0;
}

int snd_seq_set_client_name(snd_seq_t *seq, const char *name) { (void) seq; (void) name; return 0; }
int snd_seq_client_id(snd_seq_t *seq) { (void) seq; return standin_client_id; }

int snd_seq_poll_descriptors_count(snd_seq_t *seq, short events)
{
    (void) seq; (void) events;
    return 1;
}

int snd_seq_poll_descriptors(snd_seq_t *seq, struct pollfd *pfds, unsigned int space, short events)
{
    if (space < 1)
        return 0;
    pfds[0].fd = seq->pipe_fds[0];
    pfds[0].events = events & POLLIN;
    pfds[0].revents = 0;
    return 1;
}

int snd_seq_create_simple_port(snd_seq_t *seq, const char *name, unsigned int caps, unsigned int type)
{
    (void) name; (void) caps; (void) type;
    return seq->next_port++;
}

int snd_seq_delete_simple_port(snd_seq_t *seq, int port) { (void) seq; (void) port; return 0; }
int snd_seq_get_port_info(snd_seq_t *seq, int port, snd_seq_port_info_t *info) { (void) seq; (void) port; (void) info; return 0; }
int snd_seq_set_port_info(snd_seq_t *seq, int port, snd_seq_port_info_t *info) { (void) seq; (void) port; (void) info; return 0; }

/* No other client and no other port: every look-up and every walk ends at once. */
int snd_seq_get_any_client_info(snd_seq_t *seq, int client, snd_seq_client_info_t *info) { (void) seq; (void) client; (void) info; return -ENOENT; }
int snd_seq_query_next_client(snd_seq_t *seq, snd_seq_client_info_t *info) { (void) seq; (void) info; return -ENOENT; }
int snd_seq_get_any_port_info(snd_seq_t *seq, int client, int port, snd_seq_port_info_t *info) { (void) seq; (void) client; (void) port; (void) info; return -ENOENT; }
int snd_seq_query_next_port(snd_seq_t *seq, snd_seq_port_info_t *info) { (void) seq; (void) info; return -ENOENT; }
int snd_seq_query_port_subscribers(snd_seq_t *seq, snd_seq_query_subscribe_t *subs) { (void) seq; (void) subs; return -ENOENT; }
int snd_seq_subscribe_port(snd_seq_t *seq, snd_seq_port_subscribe_t *sub) { (void) seq; (void) sub; return 0; }
int snd_seq_unsubscribe_port(snd_seq_t *seq, snd_seq_port_subscribe_t *sub) { (void) seq; (void) sub; return 0; }

int snd_seq_alloc_queue(snd_seq_t *seq) { return seq->next_queue++; }
int snd_seq_free_queue(snd_seq_t *seq, int q) { (void) seq; (void) q; return 0; }
int snd_seq_set_queue_timer(snd_seq_t *seq, int q, snd_seq_queue_timer_t *timer) { (void) seq; (void) q; (void) timer; return 0; }
int snd_seq_set_queue_tempo(snd_seq_t *seq, int q, snd_seq_queue_tempo_t *tempo) { (void) seq; (void) q; (void) tempo; return 0; }
int snd_seq_control_queue(snd_seq_t *seq, int q, int type, int value, snd_seq_event_t *ev) { (void) seq; (void) q; (void) type; (void) value; (void) ev; return 0; }
int snd_seq_remove_events(snd_seq_t *seq, snd_seq_remove_events_t *info) { (void) seq; (void) info; return 0; }

/* A queue at tick 0 that runs at its own pace, as the kernel reports a new one: a skew equal to
   its base, not the zeroes of an unfilled record, which Qtractor would take and set back. */
int snd_seq_get_queue_tempo(snd_seq_t *seq, int q, snd_seq_queue_tempo_t *tempo)
{
    (void) seq; (void) q;
    snd_seq_queue_tempo_set_tempo(tempo, 500000);
    snd_seq_queue_tempo_set_ppq(tempo, 96);
    snd_seq_queue_tempo_set_skew_base(tempo, 0x10000);
    snd_seq_queue_tempo_set_skew(tempo, 0x10000);
    return 0;
}

int snd_seq_get_queue_status(snd_seq_t *seq, int q, snd_seq_queue_status_t *status)
{
    (void) seq; (void) q;
    memset(status, 0, snd_seq_queue_status_sizeof());
    return 0;
}

int snd_seq_event_output(snd_seq_t *seq, snd_seq_event_t *ev) { (void) seq; (void) ev; return 0; }
int snd_seq_event_output_direct(snd_seq_t *seq, snd_seq_event_t *ev) { (void) seq; return (int) snd_seq_event_length(ev); }
int snd_seq_drain_output(snd_seq_t *seq) { (void) seq; return 0; }
int snd_seq_drop_output(snd_seq_t *seq) { (void) seq; return 0; }
int snd_seq_drop_input(snd_seq_t *seq) { (void) seq; return 0; }

int snd_seq_event_input(snd_seq_t *seq, snd_seq_event_t **ev)
{
    (void) seq;
    if (ev != NULL)
        *ev = NULL;
    return -EAGAIN;
}

int snd_seq_event_input_pending(snd_seq_t *seq, int fetch_sequencer) { (void) seq; (void) fetch_sequencer; return 0; }
