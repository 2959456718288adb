-- An application database at version 9 that already carries some columns and a table of later steps
-- (as a build between two releases left it).
CREATE TABLE db_version (dv_id INTEGER PRIMARY KEY, dv_version INTEGER);
INSERT INTO db_version (dv_id, dv_version) VALUES (1, 9);
CREATE TABLE sr_courses (crs_id INTEGER PRIMARY KEY, crs_title TEXT, crs_modified INTEGER, crs_expiry INTEGER, crs_thumbnail TEXT,
  crs_ordering_number INTEGER, crs_description TEXT, crs_favorite INTEGER DEFAULT 0 NOT NULL);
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
