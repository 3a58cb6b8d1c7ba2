package address

import (
	"encoding/json"
	"reflect"
	"strings"
	"testing"

	types "example.com/shop/app/types"
)

func decode(t *testing.T, text string) (Address, error) {
	t.Helper()
	var v Address
	err := json.Unmarshal([]byte(text), &v)
	return v, err
}

func TestNullIsEmpty(t *testing.T) {
	v, err := decode(t, " null ")
	if err != nil || v.Data != nil || !v.IsZero() || v.Validate() != nil {
		t.Fatalf("null: %v %+v", err, v)
	}
	if got, err := v.Value(); got != nil || err != nil {
		t.Fatalf("Value of empty: %v %v", got, err)
	}
}

func TestRequiredField(t *testing.T) {
	v := UnmarshalAddress(map[string]any{})
	if err := v.Validate(); err == nil || err.Error() != "required field street" {
		t.Fatalf("got %v", err)
	}
	if !reflect.DeepEqual(v.Valid(), types.I18NErrors{types.IncorrectErr}) {
		t.Fatalf("Valid: %v", v.Valid())
	}
}

func TestDecodingFailuresStay(t *testing.T) {
	for _, text := range []string{`{"street":"a","other":1}`, `{"street":"a"} {}`} {
		v := UnmarshalAddress(json.RawMessage(text))
		if !reflect.DeepEqual(v.Valid(), types.I18NErrors{types.IncorrectErr}) {
			t.Fatalf("%s: Valid %v", text, v.Valid())
		}
	}
	var v Address
	if err := v.UnmarshalJSON([]byte(`{"street":"a"} {}`)); err == nil || err.Error() != "trailing JSON" {
		t.Fatalf("trailing: %v", err)
	}
}

func TestLeafValidationAndCleaning(t *testing.T) {
	v, err := decode(t, `{"street":"a street far too long for it"}`)
	if err == nil || err.Error() != "Street: invalid field value" {
		t.Fatalf("got %v", err)
	}
	v, err = decode(t, `{"street":"  Main  ","zipCode":" 1 "}`)
	if err != nil {
		t.Fatal(err)
	}
	v.Clean()
	if got := v.String(); got != `{"street":"Main","zipCode":"1"}` {
		t.Fatalf("cleaned %s", got)
	}
}

func TestColumns(t *testing.T) {
	if got := AddressCols("home"); !reflect.DeepEqual(got, []string{"home_value"}) {
		t.Fatalf("cols %v", got)
	}
	var v Address
	if err := v.Scan(5); err == nil || err.Error() != "invalid JSONB value" {
		t.Fatalf("scan: %v", err)
	}
	if err := v.Scan(`{"street":"x"}`); err != nil || *v.Data.Street != "x" {
		t.Fatalf("scan text: %v", err)
	}
	if got := v.Values(); len(got) != 1 {
		t.Fatalf("values %v", got)
	}
	var r RequiredAddress
	if _, err := r.Value(); err == nil || err.Error() != "required value" {
		t.Fatalf("required: %v", err)
	}
	if !reflect.DeepEqual(r.Valid(), types.I18NErrors{types.IncorrectErr}) {
		t.Fatalf("required Valid: %v", r.Valid())
	}
	if !strings.Contains(UnmarshalRequiredAddress(map[string]any{"street": "y"}).String(), `"y"`) {
		t.Fatal("required unmarshal")
	}
}
