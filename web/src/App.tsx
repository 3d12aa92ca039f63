// The converter window's page.
import { ConverterPage } from "./pages/converter/ConverterPage";
import { LanguageProvider } from "./shell/i18n";

export default function App() {
  return (
    <LanguageProvider>
      <ConverterPage />
    </LanguageProvider>
  );
}
