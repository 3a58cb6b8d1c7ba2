package id_list

import (
	"encoding/json"
	"testing"
)

func TestNullElement(t *testing.T) {
	var v IdList
	if err := json.Unmarshal([]byte(`["a", null]`), &v); err == nil || err.Error() != "null list element at 1" {
		t.Fatalf("got %v", err)
	}
	if err := json.Unmarshal([]byte(`["a","b"]`), &v); err != nil || len(*v.Data) != 2 {
		t.Fatalf("got %v", err)
	}
}
