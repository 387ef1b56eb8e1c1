#!/usr/bin/env python3
"""Makes a photo library for trying and measuring the media pickers.

  make_library.py ROOT [--pictures N] [--movies M] [--large L] [--demo]

ROOT/Pictures gets N small JPEG pictures (320 x 240, each showing its own number) spread over
folders of 500, L large photos (6000 x 4000, 24 megapixels) and, with --demo, a live photo (a
JPEG and a MOV of the same name). ROOT/Videos gets M short movies. Every file gets its own
modification time, one hour apart, so the library has a clear order. Needs ffmpeg.

Point the program at it with XDG_PICTURES_DIR=ROOT/Pictures XDG_VIDEOS_DIR=ROOT/Videos (through
a user-dirs file, see run_bench.sh).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--pictures", type=int, default=10000)
    parser.add_argument("--movies", type=int, default=500)
    parser.add_argument("--large", type=int, default=3)
    parser.add_argument("--demo", action="store_true", help="a few pictures of each kind and a live photo")
    args = parser.parse_args()

    pictures = os.path.join(args.root, "Pictures")
    videos = os.path.join(args.root, "Videos")
    os.makedirs(pictures, exist_ok=True)
    os.makedirs(videos, exist_ok=True)
    start = time.time() - 3600 * (args.pictures + args.movies + args.large + 10)
    stamp = [start]

    def touch(path):
        stamp[0] += 3600
        os.utime(path, (stamp[0], stamp[0]))

    with tempfile.TemporaryDirectory() as work:
        # The small pictures: one frame each of a test pattern with a running counter.
        if args.pictures:
            ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", str(args.pictures),
                   "-q:v", "4", os.path.join(work, "p%05d.jpg"))
            for i in range(args.pictures):
                folder = os.path.join(pictures, "Batch %02d" % (i // 500 + 1))
                os.makedirs(folder, exist_ok=True)
                target = os.path.join(folder, "IMG_%05d.jpg" % (i + 1))
                shutil.move(os.path.join(work, "p%05d.jpg" % (i + 1)), target)
                touch(target)
        for i in range(args.large):
            target = os.path.join(pictures, "Large", "DSC_%04d.jpg" % (i + 1))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            ffmpeg("-f", "lavfi", "-i", "testsrc2=size=6000x4000:rate=1", "-frames:v", "1", "-q:v", "3", target)
            touch(target)
        # The movies: ten different ones, copied round.
        sources = []
        for k in range(min(10, max(1, args.movies))):
            path = os.path.join(work, "m%02d.mov" % k)
            ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=2",
                   "-f", "lavfi", "-i", "sine=frequency=%d:duration=2" % (330 + 40 * k),
                   "-vf", "hue=h=%d" % (k * 36), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                   "-shortest", path)
            sources.append(path)
        for i in range(args.movies):
            target = os.path.join(videos, "Clip %04d.mov" % (i + 1))
            shutil.copyfile(sources[i % len(sources)], target)
            touch(target)
        if args.demo:
            # A live photo as phones export it: a picture and a short movie of the same name.
            folder = os.path.join(pictures, "Phone")
            os.makedirs(folder, exist_ok=True)
            ffmpeg("-f", "lavfi", "-i", "mandelbrot=size=1440x1080:rate=30", "-frames:v", "1",
                   os.path.join(folder, "IMG_0042.JPG"))
            ffmpeg("-f", "lavfi", "-i", "mandelbrot=size=720x540:rate=30", "-f", "lavfi",
                   "-i", "sine=frequency=660:duration=2", "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                   "-c:a", "aac", "-shortest", os.path.join(folder, "IMG_0042.MOV"))
            touch(os.path.join(folder, "IMG_0042.JPG"))
            touch(os.path.join(folder, "IMG_0042.MOV"))
    print("library made in", args.root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
