package price

import (
	"encoding/json"
	"reflect"
	"testing"

	"example.com/shop/app/valueobjects/contracts"
)

func TestRegistryLoaded(t *testing.T) {
	if contracts.Registry["shop.price"].Kind != "object" {
		t.Fatalf("registry %v", contracts.Registry["shop.price"])
	}
}

func TestTwoColumns(t *testing.T) {
	var v Price
	if err := json.Unmarshal([]byte(`{"amount":5,"currency":"EUR"}`), &v); err != nil {
		t.Fatal(err)
	}
	if _, err := v.Value(); err == nil || err.Error() != "multicolumn value requires Values" {
		t.Fatalf("value: %v", err)
	}
	if err := v.Scan(nil); err == nil || err.Error() != "multicolumn value requires Pointers" {
		t.Fatalf("scan: %v", err)
	}
	if got := PriceCols("p"); !reflect.DeepEqual(got, []string{"p_amount", "p_currency"}) {
		t.Fatalf("cols %v", got)
	}
	values := v.Values()
	if len(values) != 2 {
		t.Fatalf("values %v", values)
	}
	var back Price
	for i, target := range back.Pointers() {
		if err := target.(interface{ Scan(any) error }).Scan(values[i]); err != nil {
			t.Fatal(err)
		}
	}
	if back.String() != `{"amount":5,"currency":"EUR"}` {
		t.Fatalf("back %s", back.String())
	}
	if err := json.Unmarshal([]byte(`{"amount":5}`), &v); err == nil {
		t.Fatal("missing currency passed")
	}
	var r RequiredPrice
	if _, err := r.Value(); err == nil || err.Error() != "required value" {
		t.Fatalf("required: %v", err)
	}
}
