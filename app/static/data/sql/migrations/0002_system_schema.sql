CREATE TABLE IF NOT EXISTS acl_session_table (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    created_at TIMESTAMP NOT NULL DEFAULT NOW(),
    modified_at TIMESTAMP NOT NULL DEFAULT NOW(),
    user_id UUID NOT NULL REFERENCES user_table (id) ON DELETE CASCADE,
    token_hash CHAR(64) NOT NULL UNIQUE,
    expires_at TIMESTAMP NOT NULL,
    last_seen_at TIMESTAMP NOT NULL DEFAULT NOW(),
    revoked_at TIMESTAMP NULL,
    user_agent TEXT NOT NULL DEFAULT '',
    remote_addr VARCHAR(255) NOT NULL DEFAULT ''
);

CREATE INDEX IF NOT EXISTS idx_acl_session_table_user_id ON acl_session_table (user_id);
CREATE INDEX IF NOT EXISTS idx_acl_session_table_expires_at ON acl_session_table (expires_at)
    WHERE revoked_at IS NULL;

CREATE OR REPLACE FUNCTION on_persist_acl_session_table() RETURNS TRIGGER AS $$
BEGIN
    NEW.modified_at = NOW();
    RETURN NEW;
END;
$$ LANGUAGE plpgsql;

DROP TRIGGER IF EXISTS trg_on_persist_acl_session_table ON acl_session_table;
CREATE TRIGGER trg_on_persist_acl_session_table
    BEFORE UPDATE ON acl_session_table
    FOR EACH ROW EXECUTE FUNCTION on_persist_acl_session_table();
