import { t } from "../../i18n";
import { roleOf, type Text } from "./model";

// A check's text and a step's title in the interface's language.
export const say = (text: Text): string => t(text.key, text.values);
export const stepTitle = (type: string): string => t(`workflows.step.${roleOf(type) === "start" ? "start" : type}`);
