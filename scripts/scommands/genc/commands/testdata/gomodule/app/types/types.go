// Package types stands in for the application's core value types in the compile test of the
// generated value packages.
package types

import "strings"

type I18NError struct{ Key string }

type I18NErrors []I18NError

var IncorrectErr = I18NError{Key: "core.error.incorrect"}

type ID string

func (v ID) Valid() I18NErrors { return nil }

type Time string

type ShortText string

func (v ShortText) Valid() I18NErrors {
	if len(v) > 20 {
		return I18NErrors{IncorrectErr}
	}
	return nil
}

func (v *ShortText) Clean() { *v = ShortText(strings.TrimSpace(string(*v))) }

type Email string

func (v Email) Valid() I18NErrors {
	if !strings.Contains(string(v), "@") {
		return I18NErrors{IncorrectErr}
	}
	return nil
}

type Money struct {
	Value    int64  `json:"value"`
	Currency string `json:"currency"`
}

func (v Money) Valid() I18NErrors { return nil }
