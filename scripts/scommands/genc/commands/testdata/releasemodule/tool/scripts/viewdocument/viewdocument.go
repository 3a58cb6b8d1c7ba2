// Stand-ins for the records a compiled release literal names, enough for view_release_test.cpp
// to compile and check one in Go.
package viewdocument

import (
	"placeholder.invalid/core-library/app/methodtransport/protocol"
	"placeholder.invalid/core-library/app/typecontract"
	"vorn.dev/vorncli/scripts/modeldocument"
)

type CompiledDocument struct {
	Prefix string
	Suffix string
}

type CompiledPublicProjection struct {
	Document string
	Runtime  string
}

type CompiledPublication struct {
	GeneratedFrom []string
	ArtifactID    string
	ID            string
	Kind          string
	Title         string
	Publication   Publication
	Document      CompiledDocument
	Public        *CompiledPublicProjection
	Components    string
}

type CompiledRelease struct {
	Runtime          RuntimeCatalogue
	Routes           []protocol.RouteRegistration
	Views            []CompiledPublication
	MCPMethodSchemas map[string]map[string]any
}

type PortableCatalogue struct {
	Values        map[string]PortableModelValue
	Transports    map[string]TransportProvider
	Services      map[string]protocol.MethodContainer
	RuntimeABI    string
	Types         map[string]typecontract.Type
	Operations    map[string]PortableOperation
	Destinations  map[string]PortableDestination
	Permissions   map[string][]typecontract.Field
	Components    map[string]PortableComponent
	Messages      map[string]PortableMessage
	Languages     []string
	Catalogs      []string
	ContractSetID string
}

type PortableComponent struct {
	Events     map[string]string
	Inputs     map[string]string
	Properties []string
	Slots      []string
	TextRoles  []string
}

type PortableDestination struct {
	Access     string
	View       string
	Parameters []typecontract.Field
	Defaults   map[string]any
	Path       string
}

type PortableMessage struct {
	Parameters []typecontract.Field
	Locales    map[string]map[string]string
}

type PortableModelValue struct {
}

type PortableOperation struct {
	Kind          string
	Input         []typecontract.Field
	Result        string
	Authorization string
}

type Publication struct {
	Routes []protocol.PublishedRoute
}

type RuntimeCatalogue struct {
	Portable   *PortableCatalogue
	Types      []modeldocument.TypeDescription
	Operations map[string]RuntimeOperation
	Outlets    map[string]RuntimeOutlet
	Contexts   map[string]string
}

type RuntimeOperation struct {
}

type RuntimeOutlet struct {
}

type TransportProvider struct {
}
