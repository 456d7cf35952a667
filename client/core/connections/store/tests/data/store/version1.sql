-- A store file as the first schema version wrote it: history without the
-- account columns.
CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL,value TEXT NOT NULL);
CREATE TABLE devices (device_id TEXT PRIMARY KEY NOT NULL,display_name TEXT NOT NULL,notes TEXT NOT NULL,created_at INTEGER NOT NULL,updated_at INTEGER NOT NULL);
CREATE TABLE history (history_id TEXT PRIMARY KEY NOT NULL,device_id TEXT NOT NULL,connected_at INTEGER NOT NULL,disconnected_at INTEGER,duration_seconds INTEGER,comment TEXT NOT NULL,comment_pending INTEGER NOT NULL,direction TEXT NOT NULL,status TEXT NOT NULL,disconnect_reason TEXT NOT NULL);
CREATE INDEX history_device_time ON history(device_id, connected_at DESC, history_id DESC);
INSERT INTO settings VALUES('migration.legacy_json','complete');
INSERT INTO devices VALUES('123456789','Desk','old notes',1709280309,1709280309);
INSERT INTO history VALUES('00000000000000000000000010*','123456789',1709280309,1709283909,3600,'fine',0,'outgoing','completed','session_closed');
INSERT INTO history VALUES('000000000000000000000000000','123456789',1709290000,NULL,NULL,'',1,'incoming','interrupted','session_interrupted');
PRAGMA user_version=1;
