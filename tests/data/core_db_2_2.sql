-- A core database as version 2.2 left it, with a signed-in learner's rows:
-- no sr_push_notification_users, no settings, and notices without mn_readed.
CREATE TABLE sr_users (user_id INTEGER, username TEXT, user_display_name TEXT, user_email TEXT,
  user_allow_email BOOLEAN, user_tel TEXT, user_mobile TEXT, user_is_blocked BOOLEAN,
  user_registered NUMERIC, user_last_visited NUMERIC, user_activation TEXT, user_params TEXT,
  user_thumbnail TEXT, user_comment TEXT, user_active BOOLEAN, user_deleted BOOLEAN, user_first_fee NUMERIC,
  user_last_login NUMERIC DEFAULT (CAST(strftime('%s', 'now') AS INTEGER) * 1000),
  user_usergroups_id TEXT);
CREATE TABLE sr_tokens (tkn_access_token TEXT, tkn_access_token_expired NUMERIC,
  tkn_refresh_token TEXT, tkn_refresh_token_expired NUMERIC);
CREATE TABLE sr_courses (crs_id INTEGER, user_id INTEGER, crs_code TEXT, crs_title TEXT, expiry_date DATETIME,
  sbj_code TEXT, ucm_time NUMERIC, ucm_time_received NUMERIC, crs_active_package INTEGER DEFAULT 0);
CREATE TABLE sr_lessons (lss_id INTEGER, crs_id INTEGER, lss_title TEXT, lss_description TEXT, lss_ordering INTEGER);
CREATE TABLE sr_cantrels (cnl_id INTEGER, lss_id INTEGER, cnl_code TEXT, cnl_title TEXT, cnl_description TEXT,
  cnl_url TEXT, cnl_filetype TEXT, cnl_fallback_url TEXT, cnl_fallback_filetype TEXT, cnl_password TEXT,
  cnl_duration INTEGER, cnl_thumbnail TEXT, cnl_subtitles TEXT, cnl_picture_folder TEXT, cnl_picture_random BOOLEAN);
CREATE TABLE sr_tests (tst_id INTEGER, tst_code TEXT, tst_title TEXT, tst_is_final INTEGER, tst_location INTEGER,
  tst_pass_mark NUMERIC, tst_full_mark NUMERIC, crs_id INTEGER, tst_time_limit NUMERIC,
  tst_allow_reanswer BOOLEAN, tst_allow_skip BOOLEAN, status INTEGER DEFAULT 0);
CREATE TABLE sr_zindra_notification (mn_id INTEGER PRIMARY KEY, crs_id INTEGER, mn_message TEXT, mn_created NUMERIC,
  mn_created_by TEXT);
CREATE TABLE sr_zindra_result_comments (mrc_id INTEGER PRIMARY KEY, crs_id INTEGER, mc_id INTEGER, mrc_comment TEXT,
  mrc_created NUMERIC, mrc_created_by TEXT, mrc_creator_thumbnail TEXT, mrc_status INTEGER DEFAULT 0, user_id INTEGER);
CREATE TABLE sr_push_notification_log (pnl_id INTEGER PRIMARY KEY, pnl_message TEXT, pnl_custom_json TEXT,
  pnl_created NUMERIC, pnl_created_by TEXT, pnl_creator_thumbnail TEXT, pnl_readed BOOLEAN DEFAULT 0);

INSERT INTO sr_users (user_id, username, user_display_name) VALUES (42, 'learner42', 'Learner Forty-Two');
INSERT INTO sr_tokens VALUES ('access-2-2', 1700000000, 'refresh-2-2', 1800000000);
INSERT INTO sr_zindra_notification (mn_id, crs_id, mn_message, mn_created, mn_created_by)
  VALUES (7, 3, 'Welcome back', 1700000000, 'teacher');
INSERT INTO sr_push_notification_log (pnl_id, pnl_message, pnl_custom_json, pnl_created, pnl_created_by, pnl_creator_thumbnail)
  VALUES (11, 'Lesson ready', '{"lesson": 5}', 1700000001000, 'server', '');
