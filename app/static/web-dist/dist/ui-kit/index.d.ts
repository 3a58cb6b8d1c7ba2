export declare const VORN_UI_KIT_VERSION = "0.0.1";
