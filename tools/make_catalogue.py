#!/usr/bin/env python3
"""Writes a generated catalogue folder for ivra-server --catalogue, of any size.

    tools/make_catalogue.py OUT_DIR --items 50000 [--courses 1000] [--lessons 5000]
                            [--tags 200] [--quizzes-per-item 0] [--notices 0] [--no-pictures]

The learners, their passwords, the splash pictures and the test of the sample
catalogue (server/sample/) come along, so that `ivra login nok` (password
practice123) works as with the sample. Every item is placed in one course and
one lesson and names the same few files of media/common/; every course and
lesson has a picture of its own name (the files are shared on the server's
side, the requests are not). Ids, titles and change stamps are deterministic,
so two folders made with the same arguments are the same.
"""
import argparse
import json
import os
import shutil
import sys

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "sample")
STAMP = 1717000000
VIDEO = "video"  # with the extension of the sample's video (set in main)


def item(mc_id):
    return {
        "mc_id": mc_id,
        "mc_title": f"Item {mc_id}",
        "mc_description": f"Generated item {mc_id}",
        "mc_modified": STAMP + mc_id,
        "mc_language": 1,
        "mc_thumbnail_filename": "thumb.png",
        "mc_thumbnail_modified": STAMP,
        "mc_video_filename": VIDEO,
        "mc_video_modified": STAMP,
        "mc_subtitle_listen_filename": "listen.srt",
        "mc_subtitle_listen_modified": STAMP,
        "mc_listen_show": 1,
        "mc_listen_sorting": "1",
        "mc_expiry_date": 2145916800,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--items", type=int, required=True)
    ap.add_argument("--courses", type=int)
    ap.add_argument("--lessons", type=int)
    ap.add_argument("--tags", type=int, default=200)
    ap.add_argument("--quizzes-per-item", type=int, default=0)
    ap.add_argument("--notices", type=int, default=0)
    ap.add_argument("--no-pictures", action="store_true", help="courses and lessons without pictures")
    a = ap.parse_args()
    courses = a.courses or max(1, a.items // 50)
    lessons = a.lessons or max(1, a.items // 10)
    if a.items < 1 or courses < 1 or lessons < courses:
        sys.exit("make_catalogue: need at least one item and course, and no fewer lessons than courses")

    sample = json.load(open(os.path.join(SAMPLE, "catalogue.json"), encoding="utf-8"))
    if os.path.exists(a.out):
        shutil.rmtree(a.out)
    for sub in ("media/common", "files/courses", "files/lessons"):
        os.makedirs(os.path.join(a.out, sub))
    # The files every generated record names.
    first = sample["zindra_contents"][0]

    def sample_media(name):  # an item's file lies in media/<mc_id>/ or media/common/
        for folder in (str(first["mc_id"]), "common"):
            path = os.path.join(SAMPLE, "media", folder, name)
            if os.path.isfile(path):
                return path
        sys.exit(f"make_catalogue: the sample's {name} is missing")

    global VIDEO
    VIDEO = "video" + os.path.splitext(first["mc_video_filename"])[1]
    shutil.copy(sample_media(first["mc_video_filename"]), os.path.join(a.out, "media/common", VIDEO))
    shutil.copy(sample_media(first["mc_thumbnail_filename"]), os.path.join(a.out, "media/common/thumb.png"))
    shutil.copy(sample_media(first["mc_subtitle_listen_filename"]), os.path.join(a.out, "media/common/listen.srt"))
    picture = os.path.join(SAMPLE, "files", sample["courses"][0]["crs_thumbnail"])
    # The splash pictures and the test's assets keep their sample paths.
    shutil.copytree(os.path.join(SAMPLE, "files", "splash"), os.path.join(a.out, "files", "splash"))
    shutil.copytree(os.path.join(SAMPLE, "files", "tests"), os.path.join(a.out, "files", "tests"))
    if os.path.isdir(os.path.join(SAMPLE, "pictures")):
        shutil.copytree(os.path.join(SAMPLE, "pictures"), os.path.join(a.out, "pictures"))

    c = {"name": f"generated catalogue: {a.items} items, {courses} courses, {lessons} lessons"}
    c["courses"] = []
    for i in range(1, courses + 1):
        name = "" if a.no_pictures else f"courses/{i}.png"
        if name:
            shutil.copy(picture, os.path.join(a.out, "files", name))
        c["courses"].append({
            "crs_id": i, "crs_title": f"Course {i}", "crs_modified": STAMP + i, "crs_expiry": 2145916800,
            "crs_thumbnail": name, "crs_ordering_number": i, "crs_description": f"Generated course {i}",
            "sbj_id": 1 + i % 7, "sbj_title": "Subject", "sbj_description": "Generated subject",
        })
    c["tags"] = [{"tag_id": t, "tag_title": f"tag{t}"} for t in range(1, a.tags + 1)]
    c["course_tag_map"] = [{"crs_id": i, "tag_id": 1 + i % a.tags} for i in range(1, courses + 1)] if a.tags else []
    c["categories"] = [{"crs_cat_id": k, "crs_cat_title": f"Category {k}", "crs_cat_code": f"C{k}",
                        "crs_cat_ordering_number": k} for k in range(1, 6)]
    c["course_categories_map"] = [{"crs_id": i, "crs_cat_id": 1 + i % 5} for i in range(1, courses + 1)]
    course_of = lambda mc_id: 1 + (mc_id - 1) * courses // a.items
    c["course_content_map"] = [{"cncm_id": m, "crs_id": course_of(m), "mc_id": m, "cncm_ordering": m}
                               for m in range(1, a.items + 1)]
    # Lessons spread over the courses in order; items over the lessons.
    c["lessons"] = []
    for l in range(1, lessons + 1):
        name = "" if a.no_pictures else f"lessons/{l}.png"
        if name:
            shutil.copy(picture, os.path.join(a.out, "files", name))
        c["lessons"].append({"lss_id": l, "crs_id": 1 + (l - 1) * courses // lessons, "lss_title": f"Lesson {l}",
                             "lss_description": f"Generated lesson {l}", "lss_ordering": l, "lss_thumbnail": name,
                             "lss_modified": STAMP + l})
    lesson_of = lambda mc_id: 1 + (mc_id - 1) * lessons // a.items
    c["lesson_content_map"] = [{"lss_id": lesson_of(m), "lcm_mastery_active": 1, "lcm_ordering": m, "ctype_id": 1,
                                "cnt_mod_pk": m} for m in range(1, a.items + 1)]
    c["zindra_contents"] = [item(m) for m in range(1, a.items + 1)]
    c["quizs"], c["quiz_choices"] = [], []
    for m in range(1, a.items + 1):
        for q in range(a.quizzes_per_item):
            quiz_id = (m - 1) * a.quizzes_per_item + q + 1
            c["quizs"].append({"quiz_id": quiz_id, "mc_id": m, "mcqm_ordering": q + 1,
                               "quiz_question": f"Question {quiz_id}?", "qt_id": 1})
            for k in range(2):
                c["quiz_choices"].append({"qc_id": quiz_id * 2 + k - 1, "quiz_id": quiz_id,
                                          "qc_choice": f"Choice {k}", "qc_is_answer": int(k == 0)})
    for key in ("tests", "test_questions", "test_choices", "test_choice_attachments", "application", "accounts",
                "api_key"):
        if key in sample:
            c[key] = sample[key]
    with open(os.path.join(a.out, "catalogue.json"), "w", encoding="utf-8") as f:
        json.dump(c, f, ensure_ascii=False)

    if a.notices:
        notices = [{"mn_id": n, "crs_id": 1 + n % courses, "mn_message": f"Notice {n}", "mn_created": STAMP + n,
                    "mn_created_by": "teacher"} for n in range(1, a.notices + 1)]
        with open(os.path.join(a.out, "notices.json"), "w", encoding="utf-8") as f:
            json.dump({"notices": notices, "comments": []}, f)
    print(f"{a.out}: {c['name']}")


if __name__ == "__main__":
    main()
