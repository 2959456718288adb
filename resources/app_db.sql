-- Schema of the application database at version 16: the template that a first
-- launch installs. Columns stand in the order the upgrade chain adds them, so
-- an older file brought up to date has the same tables and columns.
CREATE TABLE db_version (dv_id INTEGER PRIMARY KEY, dv_version INTEGER);
INSERT INTO db_version (dv_id, dv_version) VALUES (1, 16);

CREATE TABLE sr_courses (crs_id INTEGER PRIMARY KEY, crs_title TEXT, crs_modified INTEGER, crs_expiry INTEGER, crs_thumbnail TEXT,
  crs_ordering_number INTEGER,
  crs_description TEXT, sbj_id INTEGER DEFAULT 0 NOT NULL, sbj_title TEXT, sbj_description TEXT,
  crs_recognition_activation INTEGER DEFAULT 1 NOT NULL,
  crs_favorite INTEGER DEFAULT 0 NOT NULL);

CREATE TABLE sr_course_zindra_content_map (cncm_id INTEGER, crs_id INTEGER, mc_id INTEGER, cncm_ordering INTEGER);

CREATE TABLE sr_zindra_contents (mc_id INTEGER PRIMARY KEY, mc_title TEXT, mc_description TEXT, mc_status INTEGER DEFAULT 0, mc_video_filename VARCHAR(255), mc_thumbnail_filename VARCHAR(255), mc_modified INTEGER,
  mc_language INTEGER DEFAULT 1 NOT NULL,
  mc_subtitle_lesson_filename VARCHAR(255), mc_subtitle_listen_filename VARCHAR(255), mc_subtitle_semantics_filename VARCHAR(255), mc_subtitle_pronunciation_filename VARCHAR(255),
  mc_subtitle_simulation_filename VARCHAR(255), mc_subtitle_audition_filename VARCHAR(255), mc_show_external_link BOOLEAN DEFAULT 0 NOT NULL, mc_external_link VARCHAR(255),
  mc_lesson_sorting VARCHAR(1), mc_listen_sorting VARCHAR(1), mc_semantics_sorting VARCHAR(1), mc_pronunciation_sorting VARCHAR(1), mc_reading_sorting VARCHAR(1), mc_simulation_sorting VARCHAR(1), mc_audition_sorting VARCHAR(1), mc_test_sorting VARCHAR(1),
  mc_lesson_show BOOLEAN DEFAULT 1 NOT NULL, mc_listen_show BOOLEAN DEFAULT 1 NOT NULL, mc_semantics_show BOOLEAN DEFAULT 1 NOT NULL, mc_pronunciation_show BOOLEAN DEFAULT 1 NOT NULL,
  mc_reading_show BOOLEAN DEFAULT 0 NOT NULL, mc_simulation_show BOOLEAN DEFAULT 1 NOT NULL, mc_audition_show BOOLEAN DEFAULT 1 NOT NULL, mc_test_show BOOLEAN DEFAULT 0 NOT NULL,
  mc_enable_leeson_video BOOLEAN DEFAULT 0 NOT NULL, mc_lesson_video_filename VARCHAR(255), mc_subtitle_reading_filename VARCHAR(255),
  mc_thumbnail_modified INTEGER DEFAULT 0 NOT NULL, mc_video_modified INTEGER DEFAULT 0 NOT NULL, mc_lesson_video_modified INTEGER DEFAULT 0 NOT NULL,
  mc_subtitle_lesson_modified INTEGER DEFAULT 0 NOT NULL, mc_subtitle_listen_modified INTEGER DEFAULT 0 NOT NULL, mc_subtitle_semantics_modified INTEGER DEFAULT 0 NOT NULL,
  mc_subtitle_pronunciation_modified INTEGER DEFAULT 0 NOT NULL, mc_subtitle_simulation_modified INTEGER DEFAULT 0 NOT NULL, mc_subtitle_reading_modified INTEGER DEFAULT 0 NOT NULL,
  mc_subtitle_audition_modified INTEGER DEFAULT 0 NOT NULL,
  mc_thumbnail_redownload BOOLEAN DEFAULT 0 NOT NULL, mc_video_redownload BOOLEAN DEFAULT 0 NOT NULL, mc_lesson_video_redownload BOOLEAN DEFAULT 0 NOT NULL,
  mc_subtitle_lesson_redownload BOOLEAN DEFAULT 0 NOT NULL, mc_subtitle_listen_redownload BOOLEAN DEFAULT 0 NOT NULL, mc_subtitle_semantics_redownload BOOLEAN DEFAULT 0 NOT NULL,
  mc_subtitle_pronunciation_redownload BOOLEAN DEFAULT 0 NOT NULL, mc_subtitle_simulation_redownload BOOLEAN DEFAULT 0 NOT NULL, mc_subtitle_reading_redownload BOOLEAN DEFAULT 0 NOT NULL,
  mc_subtitle_audition_redownload BOOLEAN DEFAULT 0 NOT NULL,
  mc_youtube_video_link VARCHAR(255), mc_youtube_video_show BOOLEAN DEFAULT 0 NOT NULL, mc_youtube_video_sorting VARCHAR(1),
  mc_subtitle_ivra_filename VARCHAR(255), mc_subtitle_ivra_modified INTEGER DEFAULT 0 NOT NULL, mc_subtitle_ivra_redownload BOOLEAN DEFAULT 0 NOT NULL, mc_ivra_show BOOLEAN DEFAULT 0 NOT NULL, mc_ivra_sorting VARCHAR(1),
  mc_subtitle_experiment_filename VARCHAR(255), mc_subtitle_experiment_modified INTEGER DEFAULT 0 NOT NULL, mc_subtitle_experiment_redownload BOOLEAN DEFAULT 0 NOT NULL, mc_experiment_show BOOLEAN DEFAULT 0 NOT NULL, mc_experiment_sorting VARCHAR(1),
  mc_external_link_title VARCHAR(255) DEFAULT NULL, mc_external_link_open_behaviour INTEGER DEFAULT 1 NOT NULL,
  mc_external_link_sorting VARCHAR(2), mc_file_size INTEGER DEFAULT 0 NOT NULL, mc_expiry_date INTEGER DEFAULT 0 NOT NULL);

CREATE TABLE sr_zindra_record_headers (mrh_id INTEGER PRIMARY KEY AUTOINCREMENT, crs_id INTEGER, mc_id INTEGER, mrh_created NUMERIC, mrh_created_by INTEGER, mrh_full_score NUMERIC, mrh_total_score NUMERIC, mrh_time_used NUMERIC,
  mrh_synced BOOLEAN DEFAULT 0 NOT NULL,
  mrh_mode INTEGER DEFAULT 0 NOT NULL);
CREATE TABLE sr_zindra_record_details (mrd_id INTEGER PRIMARY KEY AUTOINCREMENT, mrh_id INTEGER, mrd_title TEXT, mrd_score NUMERIC, mrd_index INTEGER, mrd_done BOOLEAN,
  mrd_record_count INTEGER DEFAULT 0 NOT NULL,
  mrd_user_input TEXT);
CREATE TABLE sr_zindra_record_max_score (crs_id INTEGER, mc_id INTEGER, mrms_index INTEGER, mrms_score NUMERIC, mrms_modified_by INTEGER, mrms_modified NUMERIC);

CREATE TABLE sr_quiz_choices (qc_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, quiz_id INTEGER, qc_choice TEXT, qc_is_answer BOOLEAN);
CREATE TABLE sr_quizs (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, quiz_id INTEGER, mc_id INTEGER, mcqm_ordering INTEGER, quiz_question TEXT, qt_id INTEGER);

CREATE TABLE sr_tags (tag_id INTEGER, tag_title VARCHAR(255));
CREATE TABLE sr_course_tag_map (crs_id INTEGER, tag_id INTEGER);
CREATE TABLE sr_course_categories (crs_cat_id INTEGER, crs_cat_title VARCHAR(255), crs_cat_code VARCHAR(255), crs_cat_ordering_number INTEGER);
CREATE TABLE sr_course_categories_map (crs_id INTEGER, crs_cat_id INTEGER);

CREATE TABLE sr_lessons (lss_id INTEGER, crs_id INTEGER, lss_title TEXT, lss_description TEXT, lss_ordering INTEGER,
  lss_thumbnail VARCHAR(255),
  lss_modified INTEGER DEFAULT 0 NOT NULL);
CREATE TABLE sr_lesson_content_map (lss_id INTEGER, lcm_mastery_active BOOLEAN DEFAULT 0 NOT NULL, lcm_ordering INTEGER, ctype_id INTEGER, cnt_mod_pk INTEGER);
CREATE TABLE sr_tests (tst_id INTEGER PRIMARY KEY, tst_code VARCHAR(255), tst_title TEXT, tst_description TEXT, tst_start_message TEXT, tst_end_message TEXT, tst_remark TEXT,
  tst_start_datetime INTEGER DEFAULT 0 NOT NULL, tst_end_datetime INTEGER DEFAULT 0 NOT NULL, tst_question_random BOOLEAN DEFAULT 0 NOT NULL, tst_time_limit INTEGER DEFAULT 0 NOT NULL,
  tst_allow_reanswer BOOLEAN DEFAULT 0 NOT NULL, tst_allow_skip BOOLEAN DEFAULT 0 NOT NULL, tst_is_final BOOLEAN DEFAULT 0 NOT NULL, tst_is_midterm BOOLEAN DEFAULT 0 NOT NULL,
  tst_show_answer BOOLEAN DEFAULT 0 NOT NULL, tst_show_grade BOOLEAN DEFAULT 0 NOT NULL, tst_show_ans_pass BOOLEAN DEFAULT 0 NOT NULL, tst_full_mark REAL DEFAULT 0.00 NOT NULL,
  tst_pass_mark REAL DEFAULT 0.00 NOT NULL, tst_positive_mark BOOLEAN DEFAULT 0 NOT NULL, tst_negative_mark BOOLEAN DEFAULT 0 NOT NULL, tst_is_negative BOOLEAN DEFAULT 0 NOT NULL,
  tst_modified INTEGER DEFAULT 0 NOT NULL, tst_status INTEGER DEFAULT 0 NOT NULL,
  tst_thumbnail VARCHAR(255));
CREATE TABLE sr_test_questions (tq_id INTEGER PRIMARY KEY, tst_id INTEGER, tq_question TEXT, tq_mark REAL, tq_type INTEGER, tq_choice_random BOOLEAN DEFAULT 0 NOT NULL, tq_attachment_url TEXT, tq_attachment_file_type TEXT, tq_speech_url TEXT, tq_sorting INTEGER DEFAULT 0 NOT NULL, tq_modified INTEGER DEFAULT 0 NOT NULL);
CREATE TABLE sr_test_question_choices (tqc_id INTEGER PRIMARY KEY, tq_id INTEGER, tqc_choice TEXT, tqc_answer_set VARCHAR(10), tqc_is_answer BOOLEAN DEFAULT 0 NOT NULL, tqc_speech_url TEXT, tqc_sorting VARCHAR(5), tqc_modified INTEGER);
CREATE TABLE sr_test_question_choice_attachments (tqca_id INTEGER PRIMARY KEY, tqc_id INTEGER, tqca_url TEXT, tqca_width VARCHAR(20), tqca_height VARCHAR(20), tqca_modified INTEGER);
CREATE TABLE sr_test_student_history (tsh_key VARCHAR(50) NOT NULL, tst_id INTEGER, tsh_student_id INTEGER, tsh_time_used INTEGER, tsh_submitted VARCHAR(2), tsh_created INTEGER, tsh_created_by INTEGER, tsh_synced BOOLEAN DEFAULT 0 NOT NULL, crs_id INTEGER, lss_id INTEGER, tsh_is_passed BOOLEAN NOT NULL DEFAULT 0, tr_student_mark DOUBLE NOT NULL DEFAULT 0, tsh_student_mark FLOAT, tsh_total_mark FLOAT, PRIMARY KEY (tsh_key, tst_id, tsh_student_id));
CREATE TABLE sr_test_student_questions (tsq_key VARCHAR(50) NOT NULL, tq_id INTEGER, tsq_student_id INTEGER, tsq_time_used INTEGER, tsq_answered BOOLEAN DEFAULT 0 NOT NULL, tsq_is_correct BOOLEAN DEFAULT 0 NOT NULL, tsq_lock_question BOOLEAN DEFAULT 0 NOT NULL, tsq_created INTEGER, tsq_created_by INTEGER, PRIMARY KEY (tq_id, tsq_student_id, tsq_key));
CREATE TABLE sr_test_student_choices (tsc_key VARCHAR(50) NOT NULL, tq_id INTEGER, tqc_id INTEGER, tqsq_id INTEGER, tsc_student_id INTEGER, tsc_created INTEGER, tsc_created_by INTEGER, PRIMARY KEY (tq_id, tqc_id, tsc_key));

CREATE TABLE sr_applications (ap_splash_screen TEXT PRIMARY KEY, ap_logo_splash_screen TEXT, ap_splash_screen_modified TEXT, ap_logo_splash_screen_modified TEXT);

-- Indexes of our own, beside the tables (InitializeManager makes the same in a
-- database from before them): each serves a lookup made once per row of
-- another list.
CREATE INDEX ivra_lessons_lss_id ON sr_lessons (lss_id);
CREATE INDEX ivra_lessons_crs_id ON sr_lessons (crs_id, lss_ordering);
CREATE INDEX ivra_lesson_content_map_lss_id ON sr_lesson_content_map (lss_id, lcm_ordering);
CREATE INDEX ivra_course_content_map_crs_id ON sr_course_zindra_content_map (crs_id, cncm_ordering);
CREATE INDEX ivra_course_content_map_mc_id ON sr_course_zindra_content_map (mc_id);
CREATE INDEX ivra_record_headers_item ON sr_zindra_record_headers (crs_id, mc_id, mrh_created);
CREATE INDEX ivra_record_headers_created ON sr_zindra_record_headers (mrh_created);
CREATE INDEX ivra_record_headers_synced ON sr_zindra_record_headers (mrh_synced, mrh_id);
CREATE INDEX ivra_record_headers_mc_id ON sr_zindra_record_headers (mc_id, mrh_created);
CREATE INDEX ivra_record_details_mrh_id ON sr_zindra_record_details (mrh_id);
CREATE INDEX ivra_record_max_score_item ON sr_zindra_record_max_score (crs_id, mc_id, mrms_index);
CREATE INDEX ivra_quizs_mc_id ON sr_quizs (mc_id, mcqm_ordering);
CREATE INDEX ivra_quiz_choices_quiz_id ON sr_quiz_choices (quiz_id);
