-- The application database as the first build shipped it (version 1).
CREATE TABLE db_version (dv_id INTEGER PRIMARY KEY, dv_version INTEGER);
INSERT INTO db_version (dv_id, dv_version) VALUES (1, 1);
CREATE TABLE sr_courses (crs_id INTEGER PRIMARY KEY, crs_title TEXT, crs_modified INTEGER, crs_expiry INTEGER, crs_thumbnail TEXT);
CREATE TABLE sr_course_zindra_content_map (cncm_id INTEGER, crs_id INTEGER, mc_id INTEGER, cncm_ordering INTEGER);
CREATE TABLE sr_zindra_contents (mc_id INTEGER PRIMARY KEY, mc_title TEXT, mc_description TEXT, mc_status INTEGER DEFAULT 0, mc_video_filename VARCHAR(255), mc_thumbnail_filename VARCHAR(255), mc_modified INTEGER);
CREATE TABLE sr_zindra_record_headers (mrh_id INTEGER PRIMARY KEY AUTOINCREMENT, crs_id INTEGER, mc_id INTEGER, mrh_created NUMERIC, mrh_created_by INTEGER, mrh_full_score NUMERIC, mrh_total_score NUMERIC, mrh_time_used NUMERIC);
CREATE TABLE sr_zindra_record_details (mrd_id INTEGER PRIMARY KEY AUTOINCREMENT, mrh_id INTEGER, mrd_title TEXT, mrd_score NUMERIC, mrd_index INTEGER, mrd_done BOOLEAN);
CREATE TABLE sr_zindra_record_max_score (crs_id INTEGER, mc_id INTEGER, mrms_index INTEGER, mrms_score NUMERIC, mrms_modified_by INTEGER, mrms_modified NUMERIC);
