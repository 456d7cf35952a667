# Sourced by bench/bad_link.sh: two network namespaces, the Host's and the
# Controller's, joined by a link with a delay each way, random loss each way
# and a switch that cuts it (root only).
#
# link_setup NETEM DELAY_MS LOSS_PERCENT  builds the link; sets ns_host,
#     ns_controller, host_ip, controller_ip and link_kind. NETEM=1: a veth
#     pair with the kernel's netem delay on both ends; else vde_switch on a
#     tap device in each namespace, joined by wirefilter with the delay.
#     Loss: nftables on each side's way in.
# link_rtt_ms            a TCP round trip over the link, in ms (python3).
# link_partition on|off  drops everything on both sides' way in, or stops.
# link_cleanup           ends the switch processes and removes the
#     namespaces (safe to call more than once, and before link_setup).

ns_host=telvo-bl-host-$$
ns_controller=telvo-bl-ctl-$$
host_ip=10.254.54.1
controller_ip=10.254.54.2
link_kind=
link_dir=
link_devices=(tlvbl-h0 tlvbl-c0)

link_setup() {
  local netem=$1 delay=$2 loss=$3
  # Outside the caller's work area, which may be removed first.
  link_dir=$(mktemp -d /tmp/telvo-bad-link.XXXXXX)
  ip netns add "$ns_host"
  ip netns add "$ns_controller"
  if [ "$netem" = 1 ]; then
    link_kind="veth + netem"
    ip link add "${link_devices[0]}" netns "$ns_host" type veth peer name "${link_devices[1]}" netns "$ns_controller"
    ip netns exec "$ns_host" tc qdisc add dev "${link_devices[0]}" root netem delay "${delay}ms" limit 100000
    ip netns exec "$ns_controller" tc qdisc add dev "${link_devices[1]}" root netem delay "${delay}ms" limit 100000
  else
    link_kind="vde_switch + wirefilter"
    ip netns exec "$ns_host" vde_switch -s "$link_dir/host.ctl" -t "${link_devices[0]}" -d -p "$link_dir/host.pid"
    ip netns exec "$ns_controller" vde_switch -s "$link_dir/controller.ctl" -t "${link_devices[1]}" -d -p "$link_dir/controller.pid"
    # wirefilter's delay holds each direction.
    wirefilter -v "$link_dir/host.ctl:$link_dir/controller.ctl" -d "$delay" --daemon --pidfile "$link_dir/wire.pid"
  fi
  local ns address device
  for side in 0 1; do
    ns=$([ "$side" = 0 ] && echo "$ns_host" || echo "$ns_controller")
    address=$([ "$side" = 0 ] && echo "$host_ip" || echo "$controller_ip")
    device=${link_devices[$side]}
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$address/24" dev "$device"
    ip -n "$ns" link set "$device" up
    ip netns exec "$ns" nft -f - <<NFT
table inet telvo_bad_link {
  chain input {
    type filter hook input priority 0; policy accept;
    iifname "$device" numgen random mod 100 < $loss drop
  }
}
NFT
  done
}

link_partition() {
  local side ns device
  for side in 0 1; do
    ns=$([ "$side" = 0 ] && echo "$ns_host" || echo "$ns_controller")
    device=${link_devices[$side]}
    if [ "$1" = on ]; then
      ip netns exec "$ns" nft -f - <<NFT
table inet telvo_partition {
  chain input {
    type filter hook input priority -10; policy accept;
    iifname "$device" drop
  }
}
NFT
    else
      ip netns exec "$ns" nft delete table inet telvo_partition
    fi
  done
}

link_rtt_ms() {
  ip netns exec "$ns_host" python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 5454)); s.listen(1); print("ready", flush=True)
c, _ = s.accept(); c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
while True:
    d = c.recv(64)
    if not d: break
    c.sendall(d)' "$host_ip" >"$link_dir/echo.log" 2>&1 &
  local echo_pid=$!
  wait_until 100 has_line "$link_dir/echo.log" ready
  # The median of 10 round trips of one byte (a lost one takes a
  # retransmission and shows as an outlier only).
  ip netns exec "$ns_controller" python3 -c '
import socket, sys, time
s = socket.create_connection((sys.argv[1], 5454)); s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
times = []
for _ in range(10):
    t = time.monotonic(); s.sendall(b"x"); s.recv(1); times.append((time.monotonic() - t) * 1000)
times.sort(); print(round(times[len(times) // 2]))' "$host_ip"
  wait "$echo_pid" 2>/dev/null || true
}

link_cleanup() {
  local file pid
  if [ -n "$link_dir" ]; then
    for file in "$link_dir"/wire.pid "$link_dir"/host.pid "$link_dir"/controller.pid; do
      [ -f "$file" ] || continue
      pid=$(cat "$file")
      kill "$pid" 2>/dev/null || true
    done
  fi
  ip netns del "$ns_host" 2>/dev/null || true
  ip netns del "$ns_controller" 2>/dev/null || true
  [ -z "$link_dir" ] || rm -rf "$link_dir"
  link_dir=
}
