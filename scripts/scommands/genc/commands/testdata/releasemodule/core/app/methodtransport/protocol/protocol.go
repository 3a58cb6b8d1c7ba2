// Stand-ins for the records a compiled release literal names, enough for view_release_test.cpp
// to compile and check one in Go.
package protocol

type MethodContainer struct {
	Name           string
	Kind           string
	Doc            string
	Dependencies   []string
	Implementation MethodImplementation
	Methods        map[string]MethodContract
}

type MethodContract struct {
	Name     string
	Kind     string
	Output   string
	Doc      string
	Errors   []string
	Examples []MethodExample
	MCP      *MethodMCP
	Input    string
}

type MethodExample struct {
}

type MethodImplementation struct {
	Name       string
	GoPackage  string
	GoName     string
	WebModule  string
	WebName    string
	MockModule string
	MockName   string
}

type MethodMCP struct {
	Name         string
	Scopes       []string
	Projects     []string
	Groups       []string
	ContentPaths []string
}

type PublishedRoute struct {
	Name    string
	Path    string
	Access  string
	Context string
}

type RouteRegistration struct {
	PublishedRoute
	Owner string
}
