#!/usr/bin/env python3
"""Makes the playable videos of the sample catalogue of ivra-server.

Each content item of catalogue.json gets the video its record names
(mc_video_filename, and mc_lesson_video_filename where the item has one): a
plain picture that shows the item's title, over a sound track that speaks each
line of one of the item's subtitle scripts at the line's time. The main video
speaks the listen script (the first shown script when an item has no listen
mode), the lesson video speaks the lesson script. A line is spoken as the
script gives its answer: exercise tags removed, the first alternative of a
tag with alternatives ("later|soon" is said "later"). Lines in Thai script are
spoken by espeak-ng's Thai voice, every other line by its American English
voice; a line that is too long for its time is spoken faster until it fits.

The output is WebM with VP9 video and Opus audio (Debian's Chromium plays it,
as it plays H.264/AAC MP4; WebM is what every Chromium build plays), 640x360,
two frames a second: a few tens of KB for twenty seconds. The files are
committed beside the catalogue, so the server and the tests never run this
script; run it again after changing a title or a script, and give the video
a new mc_video_modified (and mc_modified) in catalogue.json so that devices
fetch it again.

The sample's other binary files (pictures, the test's speech files) are made
by make_sample.py.

Usage: make_sample_videos.py [sample-folder] [--only MC_ID ...]
       (default folder: server/sample beside this script's folder)
Needs the Debian packages listed in TOOLS; says which are missing.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Program -> Debian package. Checked before anything is made.
TOOLS = {
    "ffmpeg": "ffmpeg",
    "ffprobe": "ffmpeg",
    "espeak-ng": "espeak-ng",
    "sox": "sox",
    "fc-match": "fontconfig",
}
FONT = "DejaVu Sans"  # fonts-dejavu-core
FONT_PACKAGE = "fonts-dejavu-core"

ENGLISH_VOICE = "en-us"
THAI_VOICE = "th"
SPEECH_RATE = 150          # words per minute, espeak-ng's scale
FASTEST_RATE = 280
TAIL_SECONDS = 1.0         # silence after the last line
WIDTH, HEIGHT, FPS = 640, 360, 2
BACKGROUNDS = ["0x1f4e79", "0x7a2e5a", "0x2e6b3a", "0x5a3a1f", "0x8a4b12", "0x3a3f7a"]
SCRIPT_ORDER = ["listen", "lesson", "semantics", "pronunciation", "reading", "simulation", "audition", "ivra",
                "experiment"]

TIME = re.compile(r"(\d{2}):(\d{2}):(\d{2}),(\d{3})\s*-->\s*(\d{2}):(\d{2}):(\d{2}),(\d{3})")
TAG = re.compile(r"<(del|u|i|b)>(.*?)</\1>", re.IGNORECASE)
THAI = re.compile("[\u0e00-\u0e7f]")


def check_tools():
    missing = sorted({package for tool, package in TOOLS.items() if shutil.which(tool) is None})
    if not missing:
        found = subprocess.run(["fc-match", "-f", "%{family}", FONT], capture_output=True, text=True).stdout
        if FONT not in found:
            missing.append(FONT_PACKAGE)
    if missing:
        sys.exit("make_sample_videos.py needs these Debian packages: " + " ".join(missing) +
                 "\n  apt-get install " + " ".join(missing))


def run(args):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{args[0]} failed ({done.returncode}): {' '.join(args)}\n{done.stderr}")
    return done.stdout


def script_lines(path):
    """(start s, end s, spoken text) of each line of a SubRip file."""
    with open(path, encoding="utf-8") as f:
        text = f.read().replace("\r\n", "\n")
    lines = []
    for block in re.split(r"\n\s*\n", text):
        rows = block.strip("\n").split("\n")
        if len(rows) < 2:
            continue
        m = TIME.search(rows[1])
        if not m:
            continue
        v = [int(x) for x in m.groups()]
        start = v[0] * 3600 + v[1] * 60 + v[2] + v[3] / 1000
        end = v[4] * 3600 + v[5] * 60 + v[6] + v[7] / 1000
        spoken = TAG.sub(lambda t: t.group(2).split("|")[0], " ".join(rows[2:]))
        lines.append((start, end, re.sub(r"\s+", " ", spoken).strip()))
    return lines


def seconds_of(wav):
    return float(run(["sox", "--i", "-D", wav]).strip())


def say(text, rate, wav):
    """Speaks text into wav at rate; gives the voice and the length in seconds."""
    voice = THAI_VOICE if THAI.search(text) else ENGLISH_VOICE
    run(["espeak-ng", "-v", voice, "-s", str(rate), "-w", wav, text])
    return voice, seconds_of(wav)


def sound_track(lines, work, name):
    """A 48 kHz mono WAV with each line spoken from its start time; gives its path and length."""
    pieces, cursor = [], 0.0
    for n, (start, end, text) in enumerate(lines, 1):
        if not text:
            continue
        wav = os.path.join(work, f"{name}_{n}.wav")
        rate = SPEECH_RATE
        voice, length = say(text, rate, wav)
        while length > end - start and rate < FASTEST_RATE:
            rate = min(FASTEST_RATE, int(rate * 1.15) + 1)
            voice, length = say(text, rate, wav)
        begin = max(start, cursor)
        if begin > cursor:
            gap = os.path.join(work, f"{name}_{n}_gap.wav")
            run(["sox", "-R", "-D", "-n", "-r", "48000", "-c", "1", "-b", "16", gap, "trim", "0", f"{begin - cursor:.3f}"])
            pieces.append(gap)
        fitted = os.path.join(work, f"{name}_{n}_48k.wav")
        run(["sox", "-R", "-D", wav, "-r", "48000", "-c", "1", "-b", "16", fitted])
        pieces.append(fitted)
        cursor = begin + seconds_of(fitted)
        print(f"  line {n} {start:5.1f}-{end:5.1f} s  {voice:5} rate {rate:3}  {length:4.2f} s  {text}")
    total = max(cursor, lines[-1][1] if lines else 0.0) + TAIL_SECONDS
    tail = os.path.join(work, f"{name}_tail.wav")
    run(["sox", "-R", "-D", "-n", "-r", "48000", "-c", "1", "-b", "16", tail, "trim", "0", f"{total - cursor:.3f}"])
    track = os.path.join(work, f"{name}.wav")
    run(["sox", "-R", "-D", *pieces, tail, track])
    return track, total


def drawtext_escape(text):
    return text.replace("\\", "\\\\").replace("'", "\u2019").replace(":", "\\:").replace("%", "\\%")


def make_video(out, title, caption, background, track, seconds):
    picture = (f"color=c={background}:s={WIDTH}x{HEIGHT}:r={FPS}:d={seconds:.3f},"
               f"drawtext=font='{FONT}':text='{drawtext_escape(title)}':fontcolor=white:fontsize=34:"
               f"x=(w-tw)/2:y=(h-th)/2-18,"
               f"drawtext=font='{FONT}':text='{drawtext_escape(caption)}':fontcolor=0xdddddd:fontsize=18:"
               f"x=(w-tw)/2:y=(h-th)/2+30")
    run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", picture, "-i", track,
         "-map", "0:v", "-map", "1:a", "-t", f"{seconds:.3f}",
         "-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "42", "-g", str(2 * FPS), "-threads", "1", "-row-mt", "0",
         "-pix_fmt", "yuv420p",
         "-c:a", "libopus", "-b:a", "32k", "-ac", "1", "-ar", "48000",
         "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
         out])


def videos_of(item):
    """(file name, script mode, caption) of the videos an item names."""
    shown = [m for m in SCRIPT_ORDER if item.get(f"mc_subtitle_{m}_filename")]
    out = []
    if item.get("mc_video_filename") and shown:
        out.append((item["mc_video_filename"], shown[0], "Sample video"))
    if item.get("mc_lesson_video_filename") and "lesson" in shown:
        out.append((item["mc_lesson_video_filename"], "lesson", "Lesson video"))
    return out


def main():
    args = sys.argv[1:]
    only = set()
    if "--only" in args:
        at = args.index("--only")
        only = {int(x) for x in args[at + 1:]}
        args = args[:at]
    here = os.path.dirname(os.path.abspath(__file__))
    sample = args[0] if args else os.path.join(os.path.dirname(here), "sample")
    check_tools()
    with open(os.path.join(sample, "catalogue.json"), encoding="utf-8") as f:
        catalogue = json.load(f)
    total = count = 0
    with tempfile.TemporaryDirectory(prefix="ivra-videos-") as work:
        for item in catalogue["zindra_contents"]:
            mc_id = item["mc_id"]
            if only and mc_id not in only:
                continue
            for name, mode, caption in videos_of(item):
                script = os.path.join(sample, "media", str(mc_id), item[f"mc_subtitle_{mode}_filename"])
                print(f"item {mc_id} {name}: the {mode} script {os.path.basename(script)}")
                lines = script_lines(script)
                track, seconds = sound_track(lines, work, f"{mc_id}_{mode}")
                out = os.path.join(sample, "media", str(mc_id), name)
                make_video(out, item["mc_title"], caption, BACKGROUNDS[(mc_id - 1) % len(BACKGROUNDS)], track,
                           seconds)
                size = os.path.getsize(out)
                total += size
                count += 1
                print(f"  -> {out}: {seconds:.1f} s, {size} bytes")
    print(f"wrote {count} videos, {total} bytes, under {sample}")


if __name__ == "__main__":
    main()
