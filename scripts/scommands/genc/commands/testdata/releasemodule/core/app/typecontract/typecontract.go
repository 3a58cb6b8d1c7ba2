// Stand-ins for the records a compiled release literal names, enough for view_release_test.cpp
// to compile and check one in Go.
package typecontract

type Column struct {
	Suffix string
	Path   string
	SQL    string
}

type Constraint struct {
	Kind       string
	Value      float64
	MessageKey string
}

type Field struct {
	Name     string
	Type     string
	Required bool
	LabelKey string
}

type Option struct {
	Value    string
	LabelKey string
}

type Presentation struct {
	Component     string
	ValueProperty string
	Properties    map[string]any
}

type Storage struct {
	Strategy    string
	Columns     []Column
	SearchPaths []string
}

type Type struct {
	ID               string
	ModelName        string
	Kind             string
	Fields           []Field
	Options          []Option
	Constraints      []Constraint
	Presentations    map[string]Presentation
	Errors           map[string]string
	NativeValidation string
	Normalization    []string
	ElementType      string
	Base             string
	Storage          *Storage
}
