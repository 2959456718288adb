-- What version 2.3 of the core database added to version 2.2: a 2.3 file is
-- core_db_2_2.sql followed by this (its notices still lack mn_readed).
CREATE TABLE sr_push_notification_users (user_id INTEGER, pnu_device_id TEXT, pnu_platform INTEGER,
  pnu_service_id TEXT, pns_id INTEGER);
CREATE TABLE settings (key VARCHAR(250), value TEXT);
INSERT INTO settings (key, value) VALUES ('zindra_notification_latest_get_timestamp', '1700000000');
