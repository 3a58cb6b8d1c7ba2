// Package typecontract stands in for the application's contract runtime in the compile test of
// the generated value packages: just enough registry to decode, check, validate required
// object fields and map values to columns.
package typecontract

import (
	"encoding/json"
	"fmt"
)

type Error struct {
	TypeID     string         `json:"typeId"`
	Path       string         `json:"path"`
	Code       string         `json:"code"`
	Parameters map[string]any `json:"parameters"`
}

type Column struct {
	Suffix   string `json:"suffix"`
	Path     string `json:"path"`
	SQL      string `json:"sql"`
	Nullable bool   `json:"nullable"`
}

type Storage struct {
	Strategy string   `json:"strategy"`
	Columns  []Column `json:"columns"`
}

type Field struct {
	Name     string `json:"name"`
	Type     string `json:"type"`
	Required bool   `json:"required"`
}

type Type struct {
	ID      string   `json:"id"`
	Kind    string   `json:"kind"`
	Base    string   `json:"base"`
	Fields  []Field  `json:"fields"`
	Storage *Storage `json:"storage"`
}

type Registry map[string]Type

type Validators map[string]func(value any, path string) []Error

func (r Registry) Check() error {
	for id, t := range r {
		if t.ID != id {
			return fmt.Errorf("type %s has id %s", id, t.ID)
		}
	}
	return nil
}

func (r Registry) Normalize(id string, value any) any { return value }

func join(path, name string) string {
	if path == "" {
		return name
	}
	return path + "." + name
}

func (r Registry) ValidateWith(id string, value any, path string, validators Validators) []Error {
	t, ok := r[id]
	if !ok {
		return []Error{{TypeID: id, Path: path, Code: "unknown"}}
	}
	var errs []Error
	if t.Kind == "object" {
		members, ok := value.(map[string]any)
		if !ok {
			return []Error{{TypeID: id, Path: path, Code: "incorrect"}}
		}
		for _, f := range t.Fields {
			if _, ok := members[f.Name]; f.Required && !ok {
				errs = append(errs, Error{TypeID: id, Path: join(path, f.Name), Code: "required"})
			}
		}
	}
	if validate, ok := validators[id]; ok {
		errs = append(errs, validate(value, path)...)
	}
	return errs
}

func (r Registry) ColumnValues(id string, value any) ([]any, error) {
	t := r[id]
	if t.Storage == nil {
		return nil, fmt.Errorf("no storage for %s", id)
	}
	var out []any
	for _, c := range t.Storage.Columns {
		if value == nil {
			out = append(out, nil)
			continue
		}
		if c.Path == "$" {
			raw, err := json.Marshal(value)
			if err != nil {
				return nil, err
			}
			out = append(out, raw)
			continue
		}
		members, _ := value.(map[string]any)
		out = append(out, members[c.Path])
	}
	return out, nil
}

type target struct {
	index    int
	row      []any
	filled   *int
	columns  []Column
	callback func(value any) error
}

func (t *target) Scan(src any) error {
	t.row[t.index] = src
	*t.filled++
	if *t.filled < len(t.columns) {
		return nil
	}
	allNull := true
	for _, v := range t.row {
		allNull = allNull && v == nil
	}
	if allNull {
		return t.callback(nil)
	}
	if len(t.columns) == 1 && t.columns[0].Path == "$" {
		var value any
		raw, _ := t.row[0].([]byte)
		if s, ok := t.row[0].(string); ok {
			raw = []byte(s)
		}
		if err := json.Unmarshal(raw, &value); err != nil {
			return err
		}
		return t.callback(value)
	}
	members := map[string]any{}
	for i, c := range t.columns {
		members[c.Path] = t.row[i]
	}
	return t.callback(members)
}

func (r Registry) ColumnTargets(id string, callback func(value any) error) []any {
	t := r[id]
	if t.Storage == nil {
		return nil
	}
	row := make([]any, len(t.Storage.Columns))
	filled := 0
	var out []any
	for i := range t.Storage.Columns {
		out = append(out, &target{index: i, row: row, filled: &filled, columns: t.Storage.Columns, callback: callback})
	}
	return out
}

func PrefixErrors(id, path string, errs []Error) []Error {
	out := make([]Error, 0, len(errs))
	for _, e := range errs {
		e.TypeID = id
		e.Path = join(path, e.Path)
		out = append(out, e)
	}
	return out
}
