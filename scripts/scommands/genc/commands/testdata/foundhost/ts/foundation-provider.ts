// Stands in for the module that the foundation declaration names with --web-module (and, as a
// copy, --mock-module): the provider takes a context, a service name and the surface
// description, whose shape is spelled out here so that the generated descriptions are checked.
import type {MethodProvider} from '@generated/service-clients';

export interface FoundationCondition {
  Operator: string;
  Field: string;
  Relation: string;
  Value: string;
  Values: string[] | null;
  ValueSource: string;
  Conditions: FoundationCondition[] | null;
}
export interface FoundationSummaryCondition {
  operator: string;
  field: string;
  value?: string;
  values?: string[];
  conditions?: FoundationSummaryCondition[];
}
export interface FoundationField {
  unique?: boolean;
  nullable?: boolean;
  options?: string[];
  name: string;
  modelName: string;
  type: string;
  required: boolean;
  system: boolean;
  relation?: string;
  group?: {
    Name: {Key: string; InnerName: string; CamelCase: string; PascalCase: string; SnakeCase: string;
           KebabCase: string; ScreamingSnakeCase: string};
    Label: string;
    Checkbox: string;
    Optional: boolean;
  };
  readRoles: string[] | null;
  writeRoles: string[] | null;
}
export interface FoundationSurfaceDescription {
  labelField?: string;
  id: string;
  entity: string;
  module: string;
  kind: 'crud' | 'my_crud' | 'personal_row_crud' | 'nested_crud';
  root?: string;
  parent?: string;
  ownerRelation?: string;
  scope?: FoundationCondition;
  path: string;
  context?: {surface?: string; name: string; entity: string; relation?: string}[];
  list: FoundationField[] | null;
  persist: FoundationField[];
  children?: string[];
  readOnly: boolean;
  credentialWrites?: boolean;
  maskPolicy: 'role' | 'owner' | 'personal';
  accessRoles: string[] | null;
  summaries?: {name: string; field: string; label: string; kind: 'count' | 'series';
               condition?: FoundationSummaryCondition; timestamp?: string}[];
  summaryRoles?: string[];
}
export interface FoundationContext {
  baseUrl: string;
}
export function createFoundationQueryProvider(
    context: FoundationContext, service: string,
    surface: FoundationSurfaceDescription): MethodProvider<string> {
  return {service, call: async () => [context.baseUrl, surface.id]};
}
export {createFoundationQueryProvider as createMockFoundationQueryProvider};
