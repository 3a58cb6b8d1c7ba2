package money_range

import (
	"database/sql/driver"
	"encoding/json"
	"reflect"
	"strings"
	"testing"
)

func TestContract(t *testing.T) {
	var v MoneyRange
	if err := json.Unmarshal([]byte(`{"low":{"value":1,"currency":"EUR"},"high":null}`), &v); err != nil {
		t.Fatal(err)
	}
	if got := MoneyRangeCols("price"); !reflect.DeepEqual(got, []string{"price_value"}) {
		t.Fatalf("cols %v", got)
	}
	values := v.Values()
	if len(values) != 1 {
		t.Fatalf("values %v", values)
	}
	var back MoneyRange
	targets := back.Pointers()
	if len(targets) != 1 {
		t.Fatalf("targets %v", targets)
	}
	if err := targets[0].(interface{ Scan(any) error }).Scan(values[0]); err != nil || back.String() != v.String() {
		t.Fatalf("scan back %v %s", err, back.String())
	}
	if errs := v.ContractErrors(); len(errs) != 0 {
		t.Fatalf("contract errors %v", errs)
	}
	var bad MoneyRange
	err := json.Unmarshal([]byte(`{"high":null}`), &bad)
	if err == nil || !strings.HasPrefix(err.Error(), "invalid value: ") {
		t.Fatalf("missing low: %v", err)
	}
	var r RequiredMoneyRange
	if _, err := r.Values()[0].(driver.Valuer).Value(); err == nil || err.Error() != "required value" {
		t.Fatalf("required values: %v", err)
	}
	if err := r.Pointers()[0].(interface{ Scan(any) error }).Scan(nil); err == nil || err.Error() != "required value" {
		t.Fatalf("required pointers: %v", err)
	}
}
