/*
 * delay_proxy: the benchmark's network path, a CONNECT proxy with a link of
 * known round trip on either side of it.
 *
 *   delay_proxy PORT_FILE TARGET_PORT CLIENT_RTT_MS SERVER_RTT_MS MAX_SECONDS LOG
 *
 * Listens on 127.0.0.1 (an ephemeral port, written to PORT_FILE once
 * listening). A connection's first bytes are an HTTP CONNECT request; the
 * proxy answers "200 Connection established" and tunnels to
 * 127.0.0.1:TARGET_PORT whatever host the request names (as the fakes' proxy
 * does), or answers 405 and closes for any other request.
 *
 * Between client and proxy lies a link with a round trip of CLIENT_RTT_MS,
 * between proxy and target one of SERVER_RTT_MS: "0 25" is a proxy near the
 * client, "25 0" a proxy at the far end of the link. Each costs what such a
 * link costs:
 *
 *   - a chunk crosses a link in half its round trip, in order, each
 *     direction on its own (the CONNECT request and its reply included);
 *   - the client's bytes leave no earlier than one client round trip after
 *     it connected: on a real link its first segment goes only once the
 *     SYN-ACK is back. Loopback completes the TCP handshake at once, so this
 *     is where its round trip is charged;
 *   - likewise the proxy's own connection to the target is up one server
 *     round trip after the request came: the 200 goes then, and nothing
 *     reaches the target earlier than half a server round trip after that.
 *
 * So the CONNECT reply comes 2 client + 1 server round trips after the
 * connect at the earliest, and every later exchange in the tunnel costs one
 * of each. An end of stream travels the same way. One thread and one poll
 * loop, in
 * C: the proxy's own cost is microseconds per chunk, where a Python relay's
 * thread wake-ups cost some 0.3 ms per chunk and direction. A wait ends by
 * polling without a timeout for its last 0.2 ms, since a timed wake-up
 * overshoots by ~0.1 ms here. Log (LOG, one JSON object per line):
 * {"event": "connection", "conn": N} when a client connects and
 * {"event": "tunnel_closed", "conn": N} once both directions have ended.
 * Exits after MAX_SECONDS, or on SIGTERM. Loopback only.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_CONNS 64
#define MAX_CHUNKS 512
#define CHUNK_BYTES 65536
#define MAX_HEAD 16384
#define SPIN_NS 200000

typedef struct {
  int64_t due;
  char *data; /* NULL: the end of the stream */
  size_t len, off;
} Chunk;

typedef struct {
  int from, to;        /* `to` is -1 while the CONNECT request is being read */
  Chunk q[MAX_CHUNKS]; /* in the order they are due */
  int head, count;
  int read_done;    /* end of stream read from `from` */
  int written_done; /* ... and passed on to `to`; -1: the connection broke */
  int blocked;      /* `to` said EAGAIN: wait until it takes more */
} Direction;

typedef struct {
  int used, id;
  Direction up, down;  /* client -> target, target -> client */
  char head[MAX_HEAD]; /* the CONNECT request, as it arrives */
  size_t head_len;
  int tunnel;           /* the request was answered with 200 */
  int64_t client_ready; /* the client's TCP handshake is done: its bytes leave from here */
  int64_t target_ready; /* ... and the proxy's own, to the target (once `tunnel`) */
} Conn;

static Conn conns[MAX_CONNS];
static int64_t client_rtt_ns, server_rtt_ns;
static int target_port;
static FILE *log_file;

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void log_event(const char *event, int id) {
  fprintf(log_file, "{\"event\": \"%s\", \"conn\": %d}\n", event, id);
  fflush(log_file);
}

static void no_delay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

static void drop_queue(Direction *d) {
  while (d->count > 0) {
    free(d->q[d->head].data);
    d->head = (d->head + 1) % MAX_CHUNKS;
    d->count--;
  }
}

static void close_conn(Conn *c) {
  drop_queue(&c->up);
  drop_queue(&c->down);
  if (c->tunnel) log_event("tunnel_closed", c->id);
  close(c->up.from);
  if (c->up.to >= 0) close(c->up.to);
  memset(c, 0, sizeof *c);
}

static int64_t later(int64_t a, int64_t b) { return a > b ? a : b; }

/* When bytes read now from the client are due at the other end of the path:
 * at the proxy while the CONNECT request is still being read, else at the
 * target. */
static int64_t up_due(const Conn *c, int64_t now) {
  const int64_t at_proxy = later(now, c->client_ready) + client_rtt_ns / 2;
  return c->tunnel ? later(at_proxy, c->target_ready) + server_rtt_ns / 2 : at_proxy;
}

/* When bytes read now from the target are due at the client. */
static int64_t down_due(int64_t now) { return now + server_rtt_ns / 2 + client_rtt_ns / 2; }

/* Queues `len` bytes (or, with data NULL, the end of the stream) to leave
 * `d` at `due`, which is no earlier than what `d` already holds. */
static int push(Direction *d, char *data, size_t len, int64_t due) {
  if (d->count == MAX_CHUNKS) {
    free(data);
    return -1;
  }
  Chunk *ch = &d->q[(d->head + d->count) % MAX_CHUNKS];
  ch->due = due;
  ch->data = data;
  ch->len = len;
  ch->off = 0;
  d->count++;
  return 0;
}

static char *copy(const char *text, size_t len) {
  char *out = malloc(len ? len : 1);
  if (out != NULL) memcpy(out, text, len);
  return out;
}

static void accept_one(int listener) {
  static int next_id = 0;
  int client = accept(listener, NULL, NULL);
  if (client < 0) return;
  const int64_t accepted = now_ns();
  Conn *c = NULL;
  for (int i = 0; i < MAX_CONNS && c == NULL; i++) {
    if (!conns[i].used) c = &conns[i];
  }
  if (c == NULL) {
    close(client);
    return;
  }
  no_delay(client);
  memset(c, 0, sizeof *c);
  c->used = 1;
  c->id = ++next_id;
  c->up.from = client;
  c->up.to = -1;
  c->client_ready = accepted + client_rtt_ns;
  c->down.from = -1;
  c->down.to = client;
  log_event("connection", c->id);
}

/* Reads what `d->from` has into the queue; returns -1 on a broken connection. */
static int read_side(const Conn *c, Direction *d) {
  while (!d->read_done && d->count < MAX_CHUNKS) {
    char *buf = malloc(CHUNK_BYTES);
    if (buf == NULL) return -1;
    ssize_t n = recv(d->from, buf, CHUNK_BYTES, 0);
    if (n < 0) {
      free(buf);
      return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }
    if (n == 0) {
      free(buf);
      buf = NULL;
      d->read_done = 1;
    }
    const int64_t now = now_ns();
    if (push(d, buf, (size_t)n, d == &c->up ? up_due(c, now) : down_due(now)) < 0) return -1;
  }
  return 0;
}

/* The CONNECT request has arrived whole in c->head: answer it. Bytes after
 * it, in its chunk or queued behind it, have reached the proxy already and go
 * on once the proxy's connection to the target is up. */
static int answer(Conn *c, size_t head_end, int64_t now) {
  static const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  static const char refused[] =
      "HTTP/1.1 405 Method Not Allowed\r\nAllow: CONNECT\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n";
  if (strncmp(c->head, "CONNECT ", 8) != 0) {
    const int64_t due = now + client_rtt_ns / 2;
    push(&c->down, copy(refused, sizeof refused - 1), sizeof refused - 1, due);
    push(&c->down, NULL, 0, due);
    c->up.read_done = c->up.written_done = 1;
    drop_queue(&c->up);
    return 0;
  }
  int server = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(target_port)};
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (server < 0 || connect(server, (struct sockaddr *)&to, sizeof to) != 0) {
    if (server >= 0) close(server);
    return -1;
  }
  no_delay(server);
  c->up.to = server;
  c->down.from = server;
  c->tunnel = 1;
  c->target_ready = now + server_rtt_ns;
  push(&c->down, copy(ok, sizeof ok - 1), sizeof ok - 1, c->target_ready + client_rtt_ns / 2);
  Direction *up = &c->up;
  for (int i = 0; i < up->count; i++) {
    Chunk *ch = &up->q[(up->head + i) % MAX_CHUNKS];
    ch->due = later(ch->due, c->target_ready) + server_rtt_ns / 2;
  }
  const size_t rest = c->head_len - head_end;
  if (rest > 0) {
    if (up->count == MAX_CHUNKS) return -1;
    up->head = (up->head + MAX_CHUNKS - 1) % MAX_CHUNKS;
    up->count++;
    Chunk *ch = &up->q[up->head];
    ch->due = c->target_ready + server_rtt_ns / 2;
    ch->data = copy(c->head + head_end, rest);
    ch->len = rest;
    ch->off = 0;
    if (ch->data == NULL) return -1;
  }
  return 0;
}

/* Passes on what is due; returns -1 on a broken connection. */
static int write_side(Conn *c, Direction *d, int64_t now) {
  while (d->count > 0 && d->q[d->head].due <= now) {
    Chunk *ch = &d->q[d->head];
    if (d == &c->up && !c->tunnel) {
      /* Still the CONNECT request: it ends at the proxy. */
      if (ch->data == NULL) return -1;
      if (c->head_len + ch->len > MAX_HEAD) return -1;
      memcpy(c->head + c->head_len, ch->data, ch->len);
      c->head_len += ch->len;
      free(ch->data);
      d->head = (d->head + 1) % MAX_CHUNKS;
      d->count--;
      char *end = memmem(c->head, c->head_len, "\r\n\r\n", 4);
      if (end != NULL && answer(c, (size_t)(end + 4 - c->head), now) < 0) return -1;
      if (d->read_done && d->written_done) return 0;
      continue;
    }
    if (ch->data == NULL) {
      shutdown(d->to, SHUT_WR);
      d->written_done = 1;
    } else {
      ssize_t n = send(d->to, ch->data + ch->off, ch->len - ch->off, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        d->blocked = 1;
        return 0;
      }
      if (n < 0) return -1;
      ch->off += (size_t)n;
      if (ch->off < ch->len) {
        d->blocked = 1;
        return 0;
      }
      free(ch->data);
    }
    d->head = (d->head + 1) % MAX_CHUNKS;
    d->count--;
  }
  d->blocked = 0;
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s PORT_FILE TARGET_PORT CLIENT_RTT_MS SERVER_RTT_MS MAX_SECONDS LOG\n",
            argv[0]);
    return 2;
  }
  target_port = atoi(argv[2]);
  client_rtt_ns = (int64_t)(atof(argv[3]) * 1e6);
  server_rtt_ns = (int64_t)(atof(argv[4]) * 1e6);
  const int64_t end = now_ns() + (int64_t)(atof(argv[5]) * 1e9);
  log_file = fopen(argv[6], "a");
  if (log_file == NULL) {
    perror("delay_proxy: log");
    return 1;
  }
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in at = {.sin_family = AF_INET};
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t at_len = sizeof at;
  if (bind(listener, (struct sockaddr *)&at, sizeof at) != 0 || listen(listener, 64) != 0 ||
      getsockname(listener, (struct sockaddr *)&at, &at_len) != 0) {
    perror("delay_proxy: listen");
    return 1;
  }
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", argv[1]);
  FILE *f = fopen(tmp, "w");
  if (f == NULL || fprintf(f, "%d\n", ntohs(at.sin_port)) < 0 || fclose(f) != 0 ||
      rename(tmp, argv[1]) != 0) {
    perror("delay_proxy: port file");
    return 1;
  }

  struct pollfd fds[1 + 4 * MAX_CONNS];
  Direction *owner[1 + 4 * MAX_CONNS];
  const Conn *owner_conn[1 + 4 * MAX_CONNS];
  while (now_ns() < end) {
    int n = 0;
    fds[n].fd = listener;
    fds[n].events = POLLIN;
    owner[n++] = NULL;
    int64_t next = end;
    for (int i = 0; i < MAX_CONNS; i++) {
      if (!conns[i].used) continue;
      Direction *dirs[2] = {&conns[i].up, &conns[i].down};
      for (int k = 0; k < 2; k++) {
        Direction *d = dirs[k];
        if (d->count > 0 && !d->blocked && d->q[d->head].due < next) next = d->q[d->head].due;
        if (d->from >= 0 && !d->read_done && d->count < MAX_CHUNKS) {
          fds[n].fd = d->from;
          fds[n].events = POLLIN;
          owner_conn[n] = &conns[i];
          owner[n++] = d;
        }
        if (d->blocked) {
          fds[n].fd = d->to;
          fds[n].events = POLLOUT;
          owner_conn[n] = &conns[i];
          owner[n++] = d;
        }
      }
    }
    int64_t wait = next - now_ns();
    wait = wait > SPIN_NS ? wait - SPIN_NS : 0;
    struct timespec timeout = {.tv_sec = wait / 1000000000, .tv_nsec = wait % 1000000000};
    if (ppoll(fds, (nfds_t)n, &timeout, NULL) < 0 && errno != EINTR) {
      perror("delay_proxy: ppoll");
      return 1;
    }
    if (fds[0].revents & POLLIN) accept_one(listener);
    for (int j = 1; j < n; j++) {
      Direction *d = owner[j];
      if (fds[j].revents == 0) continue;
      if (fds[j].events & POLLIN) {
        if (read_side(owner_conn[j], d) < 0) d->written_done = -1;
      } else {
        d->blocked = 0;
      }
    }
    const int64_t t = now_ns();
    for (int i = 0; i < MAX_CONNS; i++) {
      Conn *c = &conns[i];
      if (!c->used) continue;
      if (c->up.written_done < 0 || c->down.written_done < 0 || write_side(c, &c->up, t) < 0 ||
          write_side(c, &c->down, t) < 0 || (c->up.written_done && c->down.written_done)) {
        close_conn(c);
      }
    }
  }
  return 0;
}
