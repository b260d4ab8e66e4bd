#!/usr/bin/env python3
"""The host against C baselines of our own, figure by figure, in one run.

Run through bench/run.sh, which builds everything first. Each figure is
measured in ROUNDS rounds; in every round the host and its baseline run one
after the other (the order swapped each round), so a machine whose load drifts
treats both alike. The line of a figure gives the medians, their ratio and the
goal, and the machine's load average when the figure was done; the load before
and after the whole run is printed too. No pass/fail exit status: the goals are
for people to read.

With --spread, every round also runs the baseline a second time, and a line
under each figure gives that second series against the first: the same
program against itself, which shows how far the benchmark itself moves
between two series on this machine.

The baselines (bench/baselines/): frame_echo, a frame-echo host with stdio
buffered input and a write and flush per reply; pty_relay, bytes copied raw
between a pseudo-terminal and standard input and output. Beside the host's
serial receive runs event_relay, the relay's receiving half speaking the
host's protocol: how near the protocol itself lets a program come to the raw
relay. bench/driver.c does the measuring; see its comment for what each
figure does exactly.

With --lab, bench/hid_receive.py runs in the device lab: the host's pushed
HID receive beside the same protocol spoken by a plain C program
(bench/baselines/hid_event_relay.c) in the same rounds, polled read_raw
beside a C loop that only reads, and the reports counted at every stage
they pass (sent by the device, read, events written, decoded by the page).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

# name, driver figure, size (full run, smoke run), unit, higher is better,
# baseline ("echo", "relay" or None), goal: ("ratio", limit) or ("absolute",
# limit), a program measured beside the host in the same rounds (None, or
# "event relay": the same protocol, spoken by a plain C program), and what
# else --only finds the figure by besides its name.
FIGURES = [
    ('pipelined "version" throughput', "pipelined", (200000, 2000), "req/s", True, "echo", ("ratio", 0.9), None,
     ""),
    ("round trip p50", "roundtrip", (20000, 200), "us", False, "echo", ("ratio", 1.1), None, ""),
    # Start-up measured two ways: to the first reply, and to the program's
    # end as a tool outside sees it (perf stat PROGRAM < request > /dev/null).
    # The HID runs record them too (--only HID).
    ("start-up to the first reply", "startup", (100, 5), "ms", False, "echo", ("ratio", 1.5), None, "HID"),
    ("start-up to exit, over pipes", "exit-pipes-wall", (100, 5), "ms", False, "echo", ("ratio", 1.5), None,
     "HID"),
    ("start-up to exit, request from a file", "exit-file-wall", (100, 5), "ms", False, "echo", ("ratio", 1.5),
     None, "HID"),
    ("  its CPU time (user + system)", "exit-file-cpu", (100, 5), "ms", False, "echo", ("ratio", 1.5), None,
     "HID start-up"),
    ("  its page faults", "exit-file-faults", (100, 5), "", False, "echo", ("ratio", 1.5), None, "HID start-up"),
    ('serial receive (pty -> "serialRecv")', "serial-recv", (32, 1), "MB/s", True, "relay", ("ratio", 0.85),
     "event relay", ""),
    ("serial send (serial_send_raw -> pty)", "serial-send", (32, 1), "MB/s", True, "relay", ("ratio", 0.85), None,
     ""),
    ('event latency p50 (pty -> "serialRecv")', "event-latency", (2000, 50), "us", False, "relay", ("ratio", 1.1),
     None, ""),
    ("memory idle (VmHWM)", "memory", (0, 0), "MB", False, "echo", ("absolute", 8.0), None, ""),
    ("memory, 16 ports receiving (VmHWM)", "memory", (16, 16), "MB", False, None, ("absolute", 16.0), None, ""),
]


# The device lab's figures (bench/hid_receive.py in the lab VM): name, the
# key of the host's reader, the key of its baseline, unit, higher is better,
# goal (a ratio, or None). Pushed receiving is measured against the same
# protocol spoken by the C relay (bench/baselines/hid_event_relay.c); the
# relay and polled reading against the C loop, which only reads.
LAB_FIGURES = [
    ('HID reports/s, "hidRecv" pushed (lab)', "burst pushed", "burst C relay", "/s", True, 0.9),
    ('HID report latency p50, "hidRecv" (lab)', "paced pushed", "paced C relay", "ms", False, 1.2),
    ("  the C relay against the C loop, reports/s", "burst C relay", "burst C loop", "/s", True, None),
    ("  the C relay against the C loop, latency", "paced C relay", "paced C loop", "ms", False, None),
    ("HID reports/s, read_raw polled (lab)", "burst polled", "burst C loop", "/s", True, 0.5),
    ("HID report latency p50, read_raw (lab)", "paced polled", "paced C loop", "ms", False, None),
    ("  the same polling by a C page, reports/s", "burst C page", "burst C loop", "/s", True, None),
    ("  the same polling by a C page, latency", "paced C page", "paced C loop", "ms", False, None),
]

# The stages a pushed report passes, as the lab's HID bench counts them.
STAGE_LINES = [
    ("burst pushed", 'HID stages, back to back, "hidRecv"'),
    ("burst C relay", "  the same by the C relay"),
    ("paced pushed", 'HID stages, one a millisecond, "hidRecv"'),
    ("paced C relay", "  the same by the C relay"),
]


def lab_figures(host, rounds, reports):
    """Runs the HID bench in the device lab; its medians by reader."""
    command = ["lab/run.sh", "--timeout", "1800", "--", "python3", "bench/hid_receive.py", "--figures",
               str(rounds), host, str(reports)]
    result = subprocess.run(command, capture_output=True, text=True)
    for line in result.stdout.splitlines():
        if line.startswith("FIGURES "):
            return json.loads(line[len("FIGURES "):])
    raise RuntimeError("the lab's HID bench gave no figures:\n" + result.stdout[-2000:] + result.stderr[-2000:])


def load_average():
    with open("/proc/loadavg") as loadavg:
        return loadavg.read().split()[0]


def measure(driver, figure, size, program):
    result = subprocess.run([driver, figure, str(size), "--"] + program, capture_output=True, text=True,
                            timeout=600)
    if result.returncode != 0:
        raise RuntimeError(f"{figure} of {program[0]} failed: {result.stderr.strip()}")
    value = float(result.stdout)
    # VmHWM comes in KiB; the goal is in MB.
    return value * 1024 / 1e6 if figure == "memory" else value


def number(value, unit):
    if value is None:
        return "-"
    if value >= 1000:
        text = f"{value:,.0f}"
    elif value >= 100:
        text = f"{value:.0f}"
    else:
        text = f"{value:.3g}" if value < 10 else f"{value:.1f}"
    return f"{text} {unit}"


def verdict(host, baseline, higher, goal):
    kind, limit = goal
    value = host if kind == "absolute" else (host / baseline if baseline else None)
    if value is None:
        return None, "-", "-"
    met = value >= limit if higher and kind == "ratio" else value <= limit
    sign = ">=" if higher and kind == "ratio" else "<="
    goal_text = f"{sign} {limit:g}" + (" MB" if kind == "absolute" else "")
    ratio = host / baseline if baseline else None
    return ratio, goal_text, "met" if met else "MISSED"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default="build-bench", help="build folder of run.sh")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one round: only that all figures run")
    parser.add_argument("--only", help="figures whose name contains this text (--only HID: the HID figures and "
                                       "start-up)")
    parser.add_argument("--spread", action="store_true",
                        help="also the baseline against itself: a second series of it in the same rounds")
    parser.add_argument("--lab", action="store_true",
                        help="also the HID figures, in the device lab (export KORVANE_LAB_DIR to share its kernel)")
    args = parser.parse_args()
    rounds = 1 if args.smoke else args.rounds

    host = [os.path.abspath(os.path.join(args.bin, "KorvaneDeviceHost"))]
    beside_programs = {"event relay": [os.path.abspath(os.path.join(args.bin, "bench", "event_relay"))]}
    baselines = {"echo": [os.path.abspath(os.path.join(args.bin, "bench", "frame_echo"))],
                 "relay": [os.path.abspath(os.path.join(args.bin, "bench", "pty_relay"))]}
    driver = os.path.abspath(os.path.join(args.bin, "bench", "driver"))

    print(f"load average before: {' '.join(open('/proc/loadavg').read().split()[:3])} "
          f"({os.cpu_count()} CPUs); {rounds} round(s) per figure, medians")
    if args.smoke:
        print("smoke run: the sizes are too small for these figures to mean anything")
    print(f"{'figure':42} {'host':>14} {'C baseline':>14} {'ratio':>6}  {'goal':10} {'load':>5}")
    for name, figure, sizes, unit, higher, baseline, goal, beside, also in FIGURES:
        if args.only and args.only not in name and args.only not in also:
            continue
        size = sizes[1] if args.smoke else sizes[0]
        runs = [("host", host)]
        if beside:
            runs.append((beside, beside_programs[beside]))
        if baseline:
            runs.append(("baseline", baselines[baseline]))
            if args.spread:
                runs.append(("baseline again", baselines[baseline]))
        values = {label: [] for label, _ in runs}
        for round_number in range(rounds):
            for label, program in runs if round_number % 2 == 0 else reversed(runs):
                values[label].append(measure(driver, figure, size, program))
        host_value = statistics.median(values["host"])
        base_value = statistics.median(values["baseline"]) if baseline else None
        ratio, goal_text, met = verdict(host_value, base_value, higher, goal)
        ratio_text = f"{ratio:.2f}" if ratio is not None else "-"
        print(f"{name:42} {number(host_value, unit):>14} {number(base_value, unit):>14} {ratio_text:>6}  "
              f"{goal_text:10} {load_average():>5}  {met}", flush=True)
        if beside:
            value = statistics.median(values[beside])
            ratio_text = f"{value / base_value:.2f}" if base_value else "-"
            print(f"{'  the same protocol, by the C ' + beside:42} {number(value, unit):>14} "
                  f"{number(base_value, unit):>14} {ratio_text:>6}", flush=True)
        if "baseline again" in values:
            again = statistics.median(values["baseline again"])
            print(f"{'  the baseline against itself':42} {number(again, unit):>14} {number(base_value, unit):>14} "
                  f"{again / base_value:>6.2f}", flush=True)
    if args.lab:
        figures = lab_figures(host[0], rounds, 50 if args.smoke else 500)
        for name, host_key, base_key, unit, higher, goal in LAB_FIGURES:
            host_value, base_value = figures.get(host_key), figures.get(base_key)
            ratio, goal_text, met = (verdict(host_value, base_value, higher, ("ratio", goal)) if goal and host_value
                                     and base_value else (None, "-", ""))
            if ratio is None and host_value and base_value:
                ratio = host_value / base_value
            ratio_text = f"{ratio:.2f}" if ratio is not None else "-"
            print(f"{name:42} {number(host_value, unit):>14} {number(base_value, unit):>14} {ratio_text:>6}  "
                  f"{goal_text:10} {load_average():>5}  {met}", flush=True)
        for key, name in STAGE_LINES:
            stage = figures.get("stages", {}).get(key)
            if not stage:
                continue
            print(f"{name:42} sent {stage['sent']}, read {stage['read']} (lost in the kernel "
                  f"{stage['sent'] - stage['read']}), events written {stage['written']}, at the page "
                  f"{stage['page']}, dropped by the program {stage['dropped']}", flush=True)
        print(figures.get("kernel queue", ""), flush=True)
    print(f"load average after: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
