#!/usr/bin/env bash
# The programming station's own time, against module stand-ins pacing every
# byte at its line time at 460800 baud, placed and taken off by signal as an
# operator would:
#  - from a module answering to its download's command frame: at most 0.5 s;
#  - per module, from its answer to its result: at most 1 s more than the
#    line time (every page out and back) and the model's erase wait;
#  - eight ports at once: each module within 5 % of one port's time.
#
#   bench/station_bench.sh [BUILD_DIR] [MODULES_PER_PORT]   (default: build, 3)
#
# Needs sox and python3 (scripts/deps --test). Exits 1 when a target is
# missed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/needs.sh"
build=$(cd "${1:-$root/build}" && pwd)
modules=${2:-3}
cli=$build/cli/orvel-cli
sim=$build/sim/orvel-sim
needs_built "$cli" "$sim"
needs_tools sox python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two sounds of 200 pages each (101600 samples = 203200 audio bytes, whole
# pages): with the 16 directory pages, 416 pages, 2.4 s each way at 460800.
for i in 1 2; do
  sox -r 16000 -c 1 -n -b 16 -e signed "$work/s$i.wav" synth 101600s pinknoise tremolo $((i + 2)) 60 vol 0.5
done
"$cli" import --quiet --dir "$work" "$work"/s?.wav >/dev/null

python3 - "$cli" "$sim" "$work" "$modules" <<'PY'
import json, os, random, re, signal, subprocess, sys, threading, time

cli, sim, work, modules = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
BAUD, FRAME, ERASE = 460800, 262, 10
now = time.monotonic
random.seed(25)


def run(ports, rate=True):
    """One station on `ports` stand-ins, `modules` modules placed on each in
    turn: the operator places one when the port waits, takes it off at its
    result, places the next once the station has seen it gone."""
    folder = os.path.join(work, f"p{ports}{'' if rate else 'any'}")
    os.mkdir(folder)
    sims, events, lock = [], [], threading.Lock()
    for i in range(ports):
        p = subprocess.Popen([sim, "--link", f"{folder}/ttyUSB{i}", "--absent", "--pace", "--baud", str(BAUD),
                              "--mbit", "4"], stdout=subprocess.PIPE, text=True)
        sims.append(p)

        def read(i=i, p=p):
            for line in p.stdout:
                e = json.loads(line)
                with lock:
                    events.append((now(), i, e["event"]))
        threading.Thread(target=read, daemon=True).start()
    for i in range(ports):
        while not os.path.exists(f"{folder}/ttyUSB{i}"):
            time.sleep(0.02)
    names = [f"{folder}/ttyUSB{i}" for i in range(ports)]
    station = subprocess.Popen(
        [cli, "station", "download/s1.bin", "download/s2.bin", "--json"] + (["--baud", str(BAUD)] if rate else []) + [
         "--count", str(ports * modules), "--ports", ",".join(names)],
        cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    results, pages = [], [None]
    placed = [0] * ports

    def place(i):
        # Placed at any moment of the probe's cycle, not just after a probe.
        placed[i] += 1
        threading.Timer(random.uniform(0, 0.3), sims[i].send_signal, (signal.SIGUSR1,)).start()

    def stderr():
        for line in station.stderr:
            m = re.search(r" set .*?(\d+) pages", line)
            if m:
                pages[0] = int(m.group(1))
            for i, name in enumerate(names):
                if f" {name} waiting" in line and placed[i] == 0:
                    place(i)
                if f" {name} removed" in line and placed[i] < modules:
                    place(i)
    threading.Thread(target=stderr, daemon=True).start()
    for line in station.stdout:
        r = json.loads(line)
        i = names.index(r["port"])
        results.append((now(), i, r))
        sims[i].send_signal(signal.SIGUSR2)  # the operator takes it off
    station.wait()
    for p in sims:
        p.terminate()
        p.wait()
    if station.returncode != 0 or len(results) != ports * modules or any(r["result"] != "PASS" for _, _, r in results):
        sys.exit(f"{ports} ports: the station ended {station.returncode} with {len(results)} results")

    # Each result against the last placing on its port before it, and the
    # command frame that placing brought.
    answer_to_command, per_module = [], []
    for t, i, r in results:
        placings = [e for e in events if e[1] == i and e[2] == "placed" and e[0] < t]
        # The download's command frame, the first after it was placed (the
        # read-back's is the second).
        commands = [e for e in events if e[1] == i and e[2] == "command" and placings[-1][0] < e[0] < t]
        answer_to_command.append(commands[0][0] - placings[-1][0])
        per_module.append(t - placings[-1][0])
        if os.environ.get("STATION_BENCH_TRACE"):
            print(f"  {ports} ports, port {i}: " + ", ".join(f"{e[2]} {e[0] - placings[-1][0]:.3f}" for e in events
                                                 if e[1] == i and placings[-1][0] <= e[0] < t) + f", result {t - placings[-1][0]:.3f}")
    return answer_to_command, per_module, pages[0]


one = run(1)
eight = run(8)
# Without --baud the probe tries every rate in turn, the module's last.
anyrate = run(1, False)
line = 2 * one[2] * FRAME * 10 / BAUD
floor = line + ERASE
ok = True
print(f"set: {one[2]} pages; line time out and back {line:.2f} s, erase wait {ERASE} s: {floor:.2f} s a module at best")
for name, (a2c, per, _) in (("1 port", one), ("8 ports", eight), ("1 port, no --baud", anyrate)):
    mean = sum(per) / len(per)
    print(f"{name}: {len(per)} modules; answer to command frame mean {sum(a2c) / len(a2c):.3f} s, "
          f"max {max(a2c):.3f} s; answer to result mean {mean:.2f} s, max {max(per):.2f} s, "
          f"{max(per) - floor:+.2f} s over line + erase")
    ok &= max(a2c) <= 0.5 and max(per) - floor <= 1.0
spread = (sum(eight[1]) / len(eight[1])) / (sum(one[1]) / len(one[1])) - 1
print(f"8 ports against 1: {spread * 100:+.2f} % a module")
ok &= spread <= 0.05
print("targets (answer to command <= 0.5 s; <= 1 s over line + erase; 8 ports within 5 %):",
      "met" if ok else "MISSED")
sys.exit(0 if ok else 1)
PY
