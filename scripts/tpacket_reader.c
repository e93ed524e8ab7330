/* tpacket_reader: the receive path's baseline for scripts/bench_flood.sh.
 *
 * The least a program can do to read the management frames of one interface:
 * a packet socket with a TPACKET_V3 receive ring (blocks of 64 KiB, retired
 * after 1 ms, as corvalink-wire's), the same kernel filter (EtherType 0x887B,
 * frames from the wire only), and a loop that waits on the ring, walks every
 * block and looks at each frame once. It keeps no frame; it counts them.
 *
 *   tpacket_reader IFACE
 *
 * Runs until SIGINT or SIGTERM, then prints "reader: frames=N drops=D" (D:
 * frames the kernel dropped because the ring was full) and exits 0. Needs
 * CAP_NET_RAW (the bench runs it inside its network namespace).
 */
#include <arpa/inet.h>
#include <errno.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#define BLOCK_BYTES (64u * 1024u)
#define BLOCKS 4u
#define FRAME_BYTES 2048u

static volatile sig_atomic_t stop_requested;

static void on_stop(int sig) {
  (void)sig;
  stop_requested = 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: tpacket_reader IFACE\n", stderr);
    return 2;
  }
  const unsigned index = if_nametoindex(argv[1]);
  if (index == 0) {
    fprintf(stderr, "tpacket_reader: %s: no such interface\n", argv[1]);
    return 1;
  }
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("tpacket_reader: socket");
    return 1;
  }
  /* ldh [12]; jeq #0x887B, 0, 1; ret #0xFFFF; ret #0 */
  struct sock_filter code[] = {
      {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0x887B},
      {BPF_RET | BPF_K, 0, 0, 0xFFFF},
      {BPF_RET | BPF_K, 0, 0, 0},
  };
  struct sock_fprog program = {4, code};
  const int version = TPACKET_V3;
  const int one = 1;
  struct tpacket_req3 ring;
  memset(&ring, 0, sizeof ring);
  ring.tp_block_size = BLOCK_BYTES;
  ring.tp_block_nr = BLOCKS;
  ring.tp_frame_size = FRAME_BYTES;
  ring.tp_frame_nr = BLOCKS * (BLOCK_BYTES / FRAME_BYTES);
  ring.tp_retire_blk_tov = 1;
  struct sockaddr_ll bound;
  memset(&bound, 0, sizeof bound);
  bound.sll_family = AF_PACKET;
  bound.sll_protocol = htons(ETH_P_ALL);
  bound.sll_ifindex = (int)index;
  uint8_t* mapped = MAP_FAILED;
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
      setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0 ||
      setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &ring, sizeof ring) != 0 ||
      (mapped = mmap(NULL, (size_t)BLOCK_BYTES * BLOCKS, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                     0)) == MAP_FAILED ||
      setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) != 0 ||
      bind(fd, (const struct sockaddr*)&bound, sizeof bound) != 0) {
    perror("tpacket_reader: packet socket");
    return 1;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_stop;
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);

  unsigned long long frames = 0;
  unsigned long long checksum = 0;
  unsigned next = 0;
  while (!stop_requested) {
    struct tpacket_block_desc* block =
        (struct tpacket_block_desc*)(mapped + (size_t)next * BLOCK_BYTES);
    if ((__atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 100) < 0 && errno != EINTR) break;
      continue;
    }
    const uint8_t* at = (const uint8_t*)block + block->hdr.bh1.offset_to_first_pkt;
    for (uint32_t i = 0; i < block->hdr.bh1.num_pkts; ++i) {
      const struct tpacket3_hdr* header = (const struct tpacket3_hdr*)at;
      checksum += at[header->tp_mac + 14];  // the first byte after the EtherType
      ++frames;
      at += header->tp_next_offset;
    }
    __atomic_store_n(&block->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    next = (next + 1) % BLOCKS;
  }
  struct tpacket_stats_v3 stats;
  socklen_t length = sizeof stats;
  memset(&stats, 0, sizeof stats);
  getsockopt(fd, SOL_PACKET, PACKET_STATISTICS, &stats, &length);
  printf("reader: frames=%llu drops=%u checksum=%llu\n", frames, stats.tp_drops, checksum & 0xFF);
  return 0;
}
