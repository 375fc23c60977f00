import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import App from './App';
import { CrashBoundary } from './components/CrashBoundary';
import { LanguageProvider } from './components/LanguageProvider';
import { installFailureReports } from './core/diagnostics';
import { applyEditionMarker, brandTitle, EDITION } from './core/edition';
import { applyLangToPage, readStoredLang } from './core/lang';

installFailureReports();
applyEditionMarker();
const startLang = readStoredLang();
applyLangToPage(startLang, brandTitle(EDITION, startLang));

const root = document.getElementById('root');
if (!root) throw new Error('#root is missing from index.html');
createRoot(root).render(
  <StrictMode>
    <CrashBoundary>
      <LanguageProvider>
        <App />
      </LanguageProvider>
    </CrashBoundary>
  </StrictMode>,
);
