// The surface description the foundation providers take, spelled out so that the generated
// descriptions are checked against it.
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
