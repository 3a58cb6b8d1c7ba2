package contact

import (
	"encoding/json"
	"testing"
)

func TestRequiredNullableField(t *testing.T) {
	var v Contact
	if err := json.Unmarshal([]byte(`{"email":"a@b","work":null}`), &v); err != nil {
		t.Fatal(err)
	}
	raw, err := json.Marshal(v)
	if err != nil || string(raw) != `{"email":"a@b","work":null}` {
		t.Fatalf("marshal %s %v", raw, err)
	}
	if err := json.Unmarshal([]byte(`{"email":"a@b"}`), &v); err == nil || err.Error() != "required field work" {
		t.Fatalf("missing work: %v", err)
	}
	if err := json.Unmarshal([]byte(`{"email":"ab","work":null}`), &v); err == nil || err.Error() != "Email: invalid field value" {
		t.Fatalf("bad email: %v", err)
	}
	if err := json.Unmarshal([]byte(`{"email":"a@b","work":{"street":"x","zipCode":"y","z":1}}`), &v); err == nil {
		t.Fatal("nested unknown key passed")
	}
}
